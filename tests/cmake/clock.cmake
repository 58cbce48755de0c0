# The engine clock: Kars for the pitch at another engine rate (Debian's on
# Linux, the Windows build of it for the Windows targets), and, from Linux,
# the Windows probe served through Wine like test_bridge's fixture.
if(TARGET test_clock)
  if(WIN32)
    target_compile_definitions(test_clock PRIVATE ORVANE_KARS="${ORVANE_DPF_DIR}/Kars-vst.dll")
  else()
    target_compile_definitions(test_clock PRIVATE ORVANE_KARS="/usr/lib/vst/Kars-vst.so")
    set_property(TEST test_clock APPEND PROPERTY ENVIRONMENT
      "WINEPREFIX=$ENV{HOME}/.wine-orvane64-null" "WINEARCH=win64" "WINEDEBUG=-all"
      "WINEDLLOVERRIDES=mscoree,mshtml=" "ORVANE_WINE_WINDOWS=null")
  endif()
  if(TARGET orvane-bridge)
    add_dependencies(test_clock orvane-bridge)
  endif()
endif()
