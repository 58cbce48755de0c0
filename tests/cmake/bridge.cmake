# The bridge suite starts orvane-bridge from the build folder.
if(TARGET test_bridge AND TARGET orvane-bridge)
  add_dependencies(test_bridge orvane-bridge)
endif()
