# The longest wait of a mix while a plug-in loads and unloads beside it. A
# plain program, so it runs natively and under Wine alike.
add_executable(bench_load_stall ${CMAKE_CURRENT_SOURCE_DIR}/bench_load_stall.cpp)
target_link_libraries(bench_load_stall PRIVATE orvane_static)
set_target_properties(bench_load_stall PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
