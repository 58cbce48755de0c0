# VST 3 plug-ins: Debian's zam-plugins, and Kars and Nekobi built as VST 3
# for each target by scripts/deps.d beside the build folders.
if(TARGET test_vst3)
  target_compile_definitions(test_vst3 PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
endif()
# The Windows bundles run in the bridge under the project's 64-bit Wine
# prefix, as the bridge suite's do.
if(NOT WIN32 AND TARGET test_vst3)
  add_dependencies(test_vst3 orvane-bridge)
  set_property(TEST test_vst3 APPEND PROPERTY ENVIRONMENT
    "WINEPREFIX=$ENV{HOME}/.wine-orvane64-null" "WINEARCH=win64" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=" "ORVANE_WINE_WINDOWS=null")
endif()
# Its parameters are set from another thread while it renders: the
# ThreadSanitizer run takes it too.
if(TARGET test_vst3)
  set_tests_properties(test_vst3 PROPERTIES LABELS tsan)
endif()
