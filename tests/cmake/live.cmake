# The live tests' real plug-in on Windows: Kars, whose pluck starts at the
# event's own frame within a block.
if(WIN32)
  target_compile_definitions(test_live_timing PRIVATE ORVANE_KARS="${ORVANE_DPF_DIR}/Kars-vst.dll")
endif()
