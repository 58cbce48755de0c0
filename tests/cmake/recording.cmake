# The recording tests load a real encoder library that scripts/deps builds
# from Debian's lame source package. After test_recording has written one
# second of a sine through it, an independent decoder checks the file.
if(WIN32)
  set(ORVANE_LAME_LIBRARY ${CMAKE_SOURCE_DIR}/build/lame/win32/lame_enc.dll)
else()
  set(ORVANE_LAME_LIBRARY ${CMAKE_SOURCE_DIR}/build/lame/native/liblame_enc.so)
endif()
target_compile_definitions(test_recording PRIVATE ORVANE_LAME_LIBRARY="${ORVANE_LAME_LIBRARY}")

add_test(NAME recording_mp3_decodes
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/check-mp3.sh ${CMAKE_BINARY_DIR}/scratch/real_sine.mp3 440
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_recording PROPERTIES FIXTURES_SETUP real_sine_mp3)
set_tests_properties(recording_mp3_decodes PROPERTIES FIXTURES_REQUIRED real_sine_mp3)
