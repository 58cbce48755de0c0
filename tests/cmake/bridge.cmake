# The bridge suites start the bridge program from the build folder; the stress of
# bridged plug-ins from several threads also runs under ThreadSanitizer.
foreach(suite test_bridge test_bridge_stress)
  if(TARGET ${suite} AND TARGET orvane-bridge)
    add_dependencies(${suite} orvane-bridge)
  endif()
endforeach()
if(TARGET test_bridge_stress)
  set_tests_properties(test_bridge_stress PROPERTIES LABELS tsan)
endif()
# Debian's plug-ins built for Windows, both widths, for the cross-width runs.
if(TARGET test_bridge)
  target_compile_definitions(test_bridge PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
endif()
# The Linux library runs Windows bridges in the project's 64-bit Wine prefix
# that makes windows without a display, which runs both widths
# (scripts/run-tests makes it before the first run).
if(NOT WIN32 AND TARGET test_bridge)
  set_property(TEST test_bridge APPEND PROPERTY ENVIRONMENT
    "WINEPREFIX=$ENV{HOME}/.wine-orvane64-null" "WINEARCH=win64" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=" "ORVANE_WINE_WINDOWS=null")
endif()
# Under Wine every bridge is a Wine process (and a console host) that the
# one wineserver serves: the bridge suites run alone, so the checks that
# wait on the sound device are not starved by dozens of bridges starting.
if(WIN32)
  foreach(suite test_bridge test_bridge_stress)
    if(TARGET ${suite})
      set_tests_properties(${suite} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endif()
