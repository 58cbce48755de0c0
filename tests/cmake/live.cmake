# orvane live and orvane devices, run as a user runs them: natively under
# JACK servers of the test's own (Debian's jackd2) with the shared probe,
# on Windows without a MIDI input device or JACK.
add_executable(test_tools_live ${CMAKE_SOURCE_DIR}/tests/e2e/LiveEndToEnd.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/CommandRun.cpp)
if(NOT WIN32)
  target_sources(test_tools_live PRIVATE ${CMAKE_SOURCE_DIR}/tests/JackSupport.cpp)
endif()
target_include_directories(test_tools_live PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_tools_live PRIVATE orvane_static GTest::gtest_main)
add_dependencies(test_tools_live orvane Orvane)
if(TARGET demosynth)
  add_dependencies(test_tools_live demosynth)
endif()
add_test(NAME test_tools_live COMMAND test_tools_live --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_tools_live PROPERTIES TIMEOUT 600
  ENVIRONMENT "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
