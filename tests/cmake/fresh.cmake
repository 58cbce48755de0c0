# The fresh loads' suite starts bridge processes from the build folder; its
# loads from several threads also run under ThreadSanitizer.
if(TARGET test_fresh AND TARGET orvane-bridge)
  add_dependencies(test_fresh orvane-bridge)
endif()
if(TARGET test_fresh)
  set_tests_properties(test_fresh PROPERTIES LABELS tsan)
endif()
