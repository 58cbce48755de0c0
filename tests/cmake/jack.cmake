# The JACK device meets JACK's process thread, the recording's writer and
# the caller: its suite runs under ThreadSanitizer too. Natively it starts
# JACK servers of its own (Debian's jackd2) through the shared probe.
if(NOT WIN32)
  target_sources(test_jack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/JackSupport.cpp)
endif()
set_tests_properties(test_jack PROPERTIES LABELS tsan)
