# The mixer's hot path against a memcpy reference, heap allocations per mix
# and the cost of the fault guard. Google Benchmark natively; where it is
# not installed (the win32 build) bench_mixer.cpp brings a small timing
# harness of its own with the same interface.
#
# Not built under the sanitizers: the benchmark replaces malloc to count
# allocations, which their allocators do not allow.
if(ORVANE_SANITIZE OR ORVANE_TSAN)
  return()
endif()

add_executable(bench_mixer ${CMAKE_CURRENT_LIST_DIR}/bench_mixer.cpp)
target_link_libraries(bench_mixer PRIVATE orvane_static)
if(TARGET orvane_fixtures)
  add_dependencies(bench_mixer orvane_fixtures)
endif()
if(NOT WIN32)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    target_link_libraries(bench_mixer PRIVATE benchmark::benchmark)
    target_compile_definitions(bench_mixer PRIVATE ORVANE_GOOGLE_BENCHMARK)
  endif()
endif()
