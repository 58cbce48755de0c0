# The recording tests load a real encoder library that scripts/deps builds
# from Debian's lame source package (the cache variable ORVANE_LAME_LIBRARY,
# tests/CMakeLists.txt). After test_recording has written one second of a
# sine through it, an independent decoder checks the file.
target_compile_definitions(test_recording PRIVATE ORVANE_LAME_LIBRARY="${ORVANE_LAME_LIBRARY}")

add_test(NAME recording_mp3_decodes
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/check-mp3.sh ${CMAKE_BINARY_DIR}/scratch/real_sine.mp3 440
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_recording PROPERTIES FIXTURES_SETUP real_sine_mp3)
set_tests_properties(recording_mp3_decodes PROPERTIES FIXTURES_REQUIRED real_sine_mp3)
