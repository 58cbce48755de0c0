# The preset loader's fuzz target: libFuzzer needs clang, so it is built by
# one clang command over the library's sources rather than as a target of
# this (g++) build. Native only, and only in the plain build: it brings its
# own AddressSanitizer. The test runs it for 30 seconds from a corpus that
# starts with files the fixture saves.
if(NOT WIN32 AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  find_program(ORVANE_CLANGXX NAMES clang++ clang++-14)
  if(NOT ORVANE_CLANGXX)
    orvane_missing_tool(clang++ clang "the preset fuzz target")
  endif()
endif()

if(ORVANE_CLANGXX AND NOT WIN32 AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  set(ORVANE_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  set(ORVANE_FUZZ_BINARY ${ORVANE_FUZZ_DIR}/fuzz_presets)
  file(MAKE_DIRECTORY ${ORVANE_FUZZ_DIR}/presets-corpus)

  set(fuzz_sources ${ORVANE_SUBSYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/Orvane.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_presets.cpp)
  file(GLOB fuzz_headers CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/*/*.h ${CMAKE_SOURCE_DIR}/tests/fixtures/Fixture.h)
  set(fuzz_flags -std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address -fno-omit-frame-pointer
      -DORVANE_BUILDING -I${CMAKE_SOURCE_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
      -DORVANE_FUZZ_FIXTURE="${CMAKE_BINARY_DIR}/fixtures/fixture_basic.so"
      -DORVANE_FUZZ_DIR="${ORVANE_FUZZ_DIR}")
  set(fuzz_libraries -ldl -lpthread ${ORVANE_SOXR_LIBRARY})
  if(ALSA_FOUND)
    list(APPEND fuzz_flags -DORVANE_HAVE_ALSA)
    foreach(dir ${ALSA_INCLUDE_DIRS})
      list(APPEND fuzz_flags -I${dir})
    endforeach()
    list(APPEND fuzz_libraries ${ALSA_LIBRARIES})
  endif()

  add_custom_command(OUTPUT ${ORVANE_FUZZ_BINARY}
    COMMAND ${ORVANE_CLANGXX} ${fuzz_flags} ${fuzz_sources} -o ${ORVANE_FUZZ_BINARY} ${fuzz_libraries}
    DEPENDS ${fuzz_sources} ${fuzz_headers}
    COMMENT "Building the preset fuzz target with clang"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(fuzz_presets ALL DEPENDS ${ORVANE_FUZZ_BINARY})
  add_dependencies(fuzz_presets orvane_fixtures)

  add_test(NAME fuzz_presets
    COMMAND ${ORVANE_FUZZ_BINARY} -max_total_time=30 -max_len=4096 -print_final_stats=1
            ${ORVANE_FUZZ_DIR}/presets-corpus
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(fuzz_presets PROPERTIES TIMEOUT 180
    ENVIRONMENT "ASAN_OPTIONS=allow_user_segv_handler=1:detect_leaks=1")
endif()
