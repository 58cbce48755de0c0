# Bridged against in-process mixing, and a bridged ZynAddSubFX render.
# Native Linux only, where bridges exist; not under the sanitizers.
if(WIN32 OR ORVANE_SANITIZE OR ORVANE_TSAN)
  return()
endif()
add_executable(bench_bridge ${CMAKE_CURRENT_LIST_DIR}/bench_bridge.cpp)
target_link_libraries(bench_bridge PRIVATE orvane_static)
add_dependencies(bench_bridge orvane-bridge)
if(TARGET orvane_fixtures)
  add_dependencies(bench_bridge orvane_fixtures)
endif()
set_target_properties(bench_bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
