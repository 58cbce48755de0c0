# The studio options end to end (rate, format, effects, pan): Kars and
# Nekobi as the user has them (Debian's on Linux, the Windows builds for the
# Windows targets), and on Linux Debian's effects as VST 2, VST 3 and CLAP.
if(TARGET test_tools_e2e)
  if(WIN32)
    target_compile_definitions(test_tools_e2e PRIVATE ORVANE_STUDIO_KARS="${ORVANE_DPF_DIR}/Kars-vst.dll"
      ORVANE_STUDIO_NEKOBI="${ORVANE_DPF_DIR}/Nekobi-vst.dll")
  else()
    target_compile_definitions(test_tools_e2e PRIVATE ORVANE_STUDIO_KARS="/usr/lib/vst/Kars-vst.so"
      ORVANE_STUDIO_NEKOBI="/usr/lib/vst/Nekobi-vst.so")
  endif()
endif()
