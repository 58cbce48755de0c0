# orvane scan end to end: the built command over Debian's plug-ins
# (natively), the Windows builds of Kars and Nekobi, and fixtures that crash
# or hang when loaded. The test reads the command's JSON with the command's
# own reader and links nothing of the library.
add_executable(test_tools_scan ${CMAKE_SOURCE_DIR}/tests/e2e/ScanEndToEnd.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/CommandRun.cpp)
target_include_directories(test_tools_scan PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_tools_scan PRIVATE orvane_song_text GTest::gtest_main)
target_compile_options(test_tools_scan PRIVATE ${ORVANE_SAN_FLAGS})
target_link_options(test_tools_scan PRIVATE ${ORVANE_SAN_FLAGS})
target_compile_definitions(test_tools_scan PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
add_dependencies(test_tools_scan orvane orvane_fixtures)
add_test(NAME test_tools_scan COMMAND test_tools_scan --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_tools_scan PROPERTIES TIMEOUT 600)
