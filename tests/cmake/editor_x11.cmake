# Windows editors embedded from the Linux library into the caller's X11
# window: the test runs an X server of its own (Xvfb) and a Wine prefix of
# its own with Wine's X11 driver (the other bridge runs use the null one),
# and reads the screen and moves the pointer through libX11 and XTest.
if(NOT WIN32)
  find_package(X11)
  if(X11_FOUND AND X11_XTest_FOUND)
    add_executable(test_embedded_editor ${CMAKE_CURRENT_SOURCE_DIR}/x11/test_embedded_editor.cpp)
    target_link_libraries(test_embedded_editor PRIVATE orvane_test_support GTest::gtest_main X11::X11 X11::Xtst)
    target_compile_definitions(test_embedded_editor PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")
    add_dependencies(test_embedded_editor orvane_fixtures Orvane)
    if(TARGET orvane-bridge)
      add_dependencies(test_embedded_editor orvane-bridge)
    endif()
    add_test(NAME test_embedded_editor COMMAND test_embedded_editor --gtest_color=no
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(test_embedded_editor PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE
      ENVIRONMENT "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
  else()
    orvane_missing_tool(libXtst libxtst-dev "the embedded editor tests")
  endif()
endif()
