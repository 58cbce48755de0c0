# The JACK device meets JACK's process thread, the recording's writer and
# the caller: its suite runs under ThreadSanitizer too. Natively it starts
# JACK servers of its own (Debian's jackd2) through the shared probe.
if(NOT WIN32)
  target_sources(test_jack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/JackSupport.cpp)
endif()
set_tests_properties(test_jack PROPERTIES LABELS tsan)
# The live suites time notes on dummy JACK servers that run without real
# time: beside a full parallel run they lose cycles, which their checks of
# timing to the frame would take for the library's fault. They run alone.
if(NOT WIN32)
  set_tests_properties(test_jack test_live_timing PROPERTIES RUN_SERIAL TRUE)
endif()
