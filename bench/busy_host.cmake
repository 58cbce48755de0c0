# The mix and a no-lock call beside loads, frees and other calls. A plain
# program, so it runs natively and under Wine alike.
add_executable(bench_busy_host ${CMAKE_CURRENT_SOURCE_DIR}/bench_busy_host.cpp)
target_link_libraries(bench_busy_host PRIVATE orvane_static)
set_target_properties(bench_busy_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
