# The render chain's suite hears Debian's plug-ins built for Windows too.
if(WIN32)
  target_compile_definitions(test_render_chain PRIVATE ORVANE_DPF_DIR="${ORVANE_DPF_DIR}")
endif()
# Its bridged effects start the bridge program from the build folder.
if(TARGET orvane-bridge)
  add_dependencies(test_render_chain orvane-bridge)
endif()
