# Offline rendering through 8 instances of a real instrument on 1, 2, 4 and
# 8 render threads (Debian's ZynAddSubFX natively; under Wine only when
# given a Windows build of one). Not under the sanitizers.
if(ORVANE_SANITIZE OR ORVANE_TSAN)
  return()
endif()

add_executable(bench_render_threads ${CMAKE_CURRENT_LIST_DIR}/bench_render_threads.cpp)
target_link_libraries(bench_render_threads PRIVATE orvane_static)
target_include_directories(bench_render_threads PRIVATE ${CMAKE_SOURCE_DIR})
