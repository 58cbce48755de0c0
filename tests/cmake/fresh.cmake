# The fresh loads' suite starts bridge processes from the build folder.
if(TARGET test_fresh AND TARGET orvane-bridge)
  add_dependencies(test_fresh orvane-bridge)
endif()
