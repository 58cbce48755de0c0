# Rendering: the pool's stress is also what the ThreadSanitizer build runs
# (label tsan). The kernel and mixer suites run again with the SSE2 path
# forced, so one machine tests both the widest kernels and the baseline,
# and once more with every mix rendered on a pool of 4 threads.
set_tests_properties(test_render_threads PROPERTIES LABELS tsan)
function(orvane_add_render_variant name suffix environment)
  add_test(NAME ${name}_${suffix} COMMAND ${name} --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name}_${suffix} PROPERTIES TIMEOUT 600
    ENVIRONMENT "${environment};ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
endfunction()
foreach(name test_mix_equivalence test_mixer test_render_safety)
  orvane_add_render_variant(${name} sse2 "ORVANE_SIMD=sse2")
endforeach()
foreach(name test_mix_equivalence test_mixer test_render_safety test_midi_queue test_render_threads)
  orvane_add_render_variant(${name} threads "ORVANE_RENDER_THREADS=4")
endforeach()
