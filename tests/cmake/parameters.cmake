# The parameter stress is one of the concurrency tests the ThreadSanitizer build runs.
set_tests_properties(test_parameters_stress PROPERTIES LABELS tsan)
