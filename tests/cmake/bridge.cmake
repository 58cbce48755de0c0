# The bridge suites start orvane-bridge from the build folder; the stress of
# bridged plug-ins from several threads also runs under ThreadSanitizer.
foreach(suite test_bridge test_bridge_stress)
  if(TARGET ${suite} AND TARGET orvane-bridge)
    add_dependencies(${suite} orvane-bridge)
  endif()
endforeach()
if(TARGET test_bridge_stress)
  set_tests_properties(test_bridge_stress PROPERTIES LABELS tsan)
endif()
