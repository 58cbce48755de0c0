# The render chain's suite hears Debian's plug-ins built for Windows too.
if(WIN32)
  target_compile_definitions(test_render_chain PRIVATE ORVANE_DPF_DIR="${ORVANE_DPF_DIR}")
endif()
# Its bridged effects start the bridge program from the build folder.
if(TARGET orvane-bridge)
  add_dependencies(test_render_chain orvane-bridge)
endif()
# The Linux library serves the Windows builds' effect fixture in the
# project's 64-bit Wine prefix, as the bridge suite does.
if(NOT WIN32)
  set_property(TEST test_render_chain APPEND PROPERTY ENVIRONMENT
    "WINEPREFIX=$ENV{HOME}/.wine-orvane64-null" "WINEARCH=win64" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=" "ORVANE_WINE_WINDOWS=null")
endif()
# Chains rendered on the render pool, and an instrument freed during an
# effect's load, under ThreadSanitizer too.
set_tests_properties(test_render_chain PROPERTIES LABELS tsan)
