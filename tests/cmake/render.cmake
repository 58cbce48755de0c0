# Rendering: the pool's stress is also what the ThreadSanitizer build runs
# (label tsan), and the kernel tests run a second time with the SSE2 path
# forced, so one machine tests both the widest kernels and the baseline.
set_tests_properties(test_render_threads PROPERTIES LABELS tsan)
foreach(name test_mix_equivalence test_mixer test_render_safety)
  add_test(NAME ${name}_sse2 COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name}_sse2 PROPERTIES TIMEOUT 600
    ENVIRONMENT "ORVANE_SIMD=sse2;ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
endforeach()
