# What each output format costs to write, per block of the player's size.
# A plain program, so it runs natively and under Wine alike.
add_executable(bench_output_formats ${CMAKE_CURRENT_SOURCE_DIR}/bench_output_formats.cpp)
target_link_libraries(bench_output_formats PRIVATE orvane_static)
set_target_properties(bench_output_formats PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
