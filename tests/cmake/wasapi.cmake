# WASAPI under Wine. The live tests' real plug-in on Windows is Kars, whose
# pluck starts at the event's own frame within a block.
if(WIN32)
  target_compile_definitions(test_live_timing PRIVATE ORVANE_KARS="${ORVANE_DPF_DIR}/Kars-vst.dll")

  # On a clocked device: Wine's ALSA driver on the jack PCM, on a dummy JACK
  # server the script starts. Skipped where Wine of this width has no jack PCM.
  if(ORVANE_WIN32_X86)
    set(jack_pcm_plugin /usr/lib/i386-linux-gnu/alsa-lib/libasound_module_pcm_jack.so)
  else()
    set(jack_pcm_plugin /usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so)
  endif()
  add_test(NAME test_live_wasapi_clocked
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/wasapi-on-jack.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:test_live_timing> ${jack_pcm_plugin}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # Its timing is measured: alone, not beside the rest of the run.
  set_tests_properties(test_live_wasapi_clocked PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

  # What the endpoint was given, in its own format: Wine's ALSA driver on
  # ALSA's file PCM.
  add_test(NAME test_live_wasapi_into_file
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/wasapi-into-file.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:test_live_timing>
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
