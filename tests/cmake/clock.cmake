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
# The MP3 file test_clock records at 48000 from a 44100 Hz render, decoded by
# an independent decoder: one second of 440 Hz.
if(TARGET test_clock)
  target_compile_definitions(test_clock PRIVATE ORVANE_LAME_LIBRARY="${ORVANE_LAME_LIBRARY}")
  add_test(NAME clock_mp3_decodes
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/check-mp3.sh ${CMAKE_BINARY_DIR}/scratch/clock_sine_48000.mp3 440
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(test_clock PROPERTIES FIXTURES_SETUP clock_sine_mp3)
  set_tests_properties(clock_mp3_decodes PROPERTIES FIXTURES_REQUIRED clock_sine_mp3)
endif()
