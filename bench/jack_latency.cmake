# MIDI-to-sound latency through the JACK device at 256, 128 and 64 frames,
# against a JACK server of its own (native only; needs jackd2 and Kars).
if(NOT WIN32)
  add_executable(bench_jack_latency ${CMAKE_CURRENT_SOURCE_DIR}/bench_jack_latency.cpp
    ${CMAKE_SOURCE_DIR}/tests/JackSupport.cpp)
  target_link_libraries(bench_jack_latency PRIVATE orvane_static)
  set_target_properties(bench_jack_latency PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
