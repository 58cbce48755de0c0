# The player's lock figures: how long a live render holds EngineLock, and how
# long a caller's SendFixData waits for it meanwhile. A plain program, so it
# runs natively and under Wine alike.
add_executable(bench_player ${CMAKE_CURRENT_SOURCE_DIR}/bench_player.cpp)
target_link_libraries(bench_player PRIVATE orvane_static)
set_target_properties(bench_player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
if(TARGET orvane_fixtures)
  add_dependencies(bench_player orvane_fixtures)
endif()
