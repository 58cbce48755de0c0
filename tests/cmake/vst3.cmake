# VST 3 plug-ins: Debian's zam-plugins, and Kars and Nekobi built as VST 3
# for each target by scripts/deps.d beside the build folders.
if(TARGET test_vst3)
  target_compile_definitions(test_vst3 PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
endif()
