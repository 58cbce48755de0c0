# Offline render speed of the demo synth through the library, as the orvane
# command renders, beside the null fixture plug-in for the library's share;
# then orvane batch with 1, 2, 4 and 8 worker processes.
# A plain program, so it runs natively and under Wine. Not under the
# sanitizers: their figures would say nothing.
if(ORVANE_SANITIZE OR ORVANE_TSAN OR NOT TARGET orvane)
  return()
endif()

add_executable(bench_tools ${CMAKE_CURRENT_LIST_DIR}/bench_tools.cpp
  ${CMAKE_SOURCE_DIR}/tools/OrvaneApi.cpp ${CMAKE_SOURCE_DIR}/tools/ToolPlatform.cpp)
target_include_directories(bench_tools PRIVATE ${CMAKE_SOURCE_DIR})
if(NOT WIN32)
  target_link_libraries(bench_tools PRIVATE dl)
endif()
set_target_properties(bench_tools PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(bench_tools Orvane demosynth orvane)
if(TARGET orvane_fixtures)
  add_dependencies(bench_tools orvane_fixtures)
endif()
