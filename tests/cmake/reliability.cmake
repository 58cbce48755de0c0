# The concurrency test is what the ThreadSanitizer build runs (label tsan);
# the other builds run it too, shorter.
set_tests_properties(test_concurrency test_stress PROPERTIES LABELS tsan)
# The stress takes Debian's plug-ins as the Windows builds of scripts/deps.d/dpf too.
target_compile_definitions(test_stress PRIVATE ORVANE_DPF_ROOT="${CMAKE_SOURCE_DIR}/build/dpf")

# make test builds only what the ThreadSanitizer run runs: every test target
# labelled tsan, gathered once all of tests/cmake has been read.
if(ORVANE_TSAN)
  add_custom_target(orvane_tsan_tests)
  function(orvane_collect_tsan_tests)
    get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
    foreach(test ${tests})
      get_test_property(${test} LABELS labels)
      if(labels MATCHES "(^|;)tsan(;|$)" AND TARGET ${test})
        add_dependencies(orvane_tsan_tests ${test})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL orvane_collect_tsan_tests)
endif()

# The leak cycle reads the process's memory and handle counts.
if(WIN32)
  target_link_libraries(test_leaks PRIVATE psapi)
endif()

# The soak (make soak, scripts/soak): a program of its own, built on request.
add_executable(orvane_soak EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/soak/Soak.cpp)
target_link_libraries(orvane_soak PRIVATE orvane_static)
target_include_directories(orvane_soak PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
set_target_properties(orvane_soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(orvane_soak orvane_fixtures)
if(WIN32)
  target_link_libraries(orvane_soak PRIVATE psapi)
endif()

# The no-host answers once more in a process of their own, where the host has
# never been set up at all.
add_test(NAME test_bad_input_fresh COMMAND test_bad_input --gtest_filter=*BeforeTheHostIsSetUp*
         --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_bad_input_fresh PROPERTIES TIMEOUT 120
  ENVIRONMENT "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
# Both runs write the same program files under scratch/, which Windows does
# not let two processes create at once.
set_tests_properties(test_bad_input test_bad_input_fresh PROPERTIES RESOURCE_LOCK bad_input_scratch)
