# Bridged against in-process mixing, and a real instrument's render bridged:
# Debian's ZynAddSubFX natively, its Kars built for Windows (scripts/deps
# puts both widths under build/dpf) on win32 and win64, which also measure
# the other width's bridge. Not under the sanitizers.
if(ORVANE_SANITIZE OR ORVANE_TSAN)
  return()
endif()
add_executable(bench_bridge ${CMAKE_CURRENT_LIST_DIR}/bench_bridge.cpp)
target_link_libraries(bench_bridge PRIVATE orvane_static)
add_dependencies(bench_bridge orvane-bridge)
if(TARGET orvane_fixtures)
  add_dependencies(bench_bridge orvane_fixtures)
endif()
if(WIN32)
  target_compile_definitions(bench_bridge PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
endif()
set_target_properties(bench_bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
