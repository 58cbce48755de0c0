# Tests of the orvane command and the demo synth:
# - test_tools_midifile: the MIDI file reader against files that Debian's
#   csvmidi writes from the CSV texts in tests/e2e/midi;
# - test_tools_e2e: the built orvane command run as a user runs it, with the
#   demo synth and (natively) Debian's own plug-ins, its output measured;
# - fuzz_midifile: the MIDI reader under libFuzzer (native, clang only).
# The MIDI files are made at build time, so the win32 tests read the same
# files under Wine.
find_program(ORVANE_CSVMIDI csvmidi)
if(NOT ORVANE_CSVMIDI)
  orvane_missing_tool(csvmidi midicsv "the orvane command's tests")
  return()
endif()

set(ORVANE_E2E_DIR ${CMAKE_BINARY_DIR}/e2e)
file(MAKE_DIRECTORY ${ORVANE_E2E_DIR})
file(GLOB ORVANE_E2E_CSV CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/midi/*.csv)
list(APPEND ORVANE_E2E_CSV ${CMAKE_SOURCE_DIR}/plugins/demosynth/demo-tune.csv)

# Each CSV gives name.mid (running status, csvmidi's default), name-x.mid
# (a status byte on every event) and a copy of the CSV for the tests to read.
set(ORVANE_E2E_FILES "")
set(ORVANE_E2E_MIDS "")
foreach(csv ${ORVANE_E2E_CSV})
  get_filename_component(name ${csv} NAME_WE)
  set(mid ${ORVANE_E2E_DIR}/${name}.mid)
  set(midx ${ORVANE_E2E_DIR}/${name}-x.mid)
  set(copy ${ORVANE_E2E_DIR}/${name}.csv)
  add_custom_command(OUTPUT ${mid} ${midx} ${copy}
    COMMAND ${ORVANE_CSVMIDI} -z ${csv} ${mid}
    COMMAND ${ORVANE_CSVMIDI} -z -x ${csv} ${midx}
    COMMAND ${CMAKE_COMMAND} -E copy ${csv} ${copy}
    DEPENDS ${csv}
    COMMENT "csvmidi ${name}.csv"
    VERBATIM)
  list(APPEND ORVANE_E2E_FILES ${mid} ${midx} ${copy})
  list(APPEND ORVANE_E2E_MIDS ${mid} ${midx})
endforeach()
add_custom_target(orvane_e2e_midi ALL DEPENDS ${ORVANE_E2E_FILES})

add_executable(test_tools_midifile ${CMAKE_SOURCE_DIR}/tests/e2e/MidiFileTest.cpp)
target_link_libraries(test_tools_midifile PRIVATE orvane_static GTest::gtest_main)
target_compile_options(test_tools_midifile PRIVATE ${ORVANE_SAN_FLAGS})
target_link_options(test_tools_midifile PRIVATE ${ORVANE_SAN_FLAGS})
add_dependencies(test_tools_midifile orvane_e2e_midi)
add_test(NAME test_tools_midifile COMMAND test_tools_midifile --gtest_color=no
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

# The end-to-end tests start the orvane command of this build folder; they
# link nothing of the library.
add_executable(test_tools_e2e ${CMAKE_SOURCE_DIR}/tests/e2e/EndToEnd.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/AudioCheck.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/CommandRun.cpp)
target_include_directories(test_tools_e2e PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_tools_e2e PRIVATE GTest::gtest_main)
target_compile_options(test_tools_e2e PRIVATE ${ORVANE_SAN_FLAGS})
target_link_options(test_tools_e2e PRIVATE ${ORVANE_SAN_FLAGS})
add_dependencies(test_tools_e2e orvane demosynth demosynth_chunks orvane_e2e_midi)
target_compile_definitions(test_tools_e2e PRIVATE ORVANE_LAME_LIBRARY="${ORVANE_LAME_LIBRARY}")
add_test(NAME test_tools_e2e COMMAND test_tools_e2e --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_tools_e2e PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED orvane_small_disk
  ENVIRONMENT "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
add_dependencies(test_tools_e2e orvane_fixtures)

# A small real disk that fills up mid-render, mounted around the end-to-end
# tests (natively run shell commands, also for the win32 build under Wine).
set(ORVANE_SMALL_DISK ${CMAKE_BINARY_DIR}/scratch/e2e_full)
add_test(NAME test_tools_e2e_disk_mount
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/small-disk.sh mount ${ORVANE_SMALL_DISK})
add_test(NAME test_tools_e2e_disk_unmount
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/small-disk.sh unmount ${ORVANE_SMALL_DISK})
set_tests_properties(test_tools_e2e_disk_mount PROPERTIES FIXTURES_SETUP orvane_small_disk)
set_tests_properties(test_tools_e2e_disk_unmount PROPERTIES FIXTURES_CLEANUP orvane_small_disk)

# The fuzz target: clang's libFuzzer over the reader alone. Only in a plain
# native build (it brings its own sanitizers) and only when clang can link
# a libFuzzer program here, which is tried once at configure time.
if(NOT WIN32 AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  find_program(ORVANE_CLANGXX NAMES clang++ clang++-14)
  if(NOT ORVANE_CLANGXX)
    orvane_missing_tool(clang++ clang "the MIDI reader's fuzz target")
  endif()
endif()
if(ORVANE_CLANGXX AND NOT WIN32 AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  if(NOT DEFINED ORVANE_LIBFUZZER_WORKS)
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/libfuzzer-probe)
    file(WRITE ${probe_dir}/probe.cpp
      "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
    execute_process(COMMAND ${ORVANE_CLANGXX} -fsanitize=fuzzer,address ${probe_dir}/probe.cpp -o ${probe_dir}/probe
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(ORVANE_LIBFUZZER_WORKS ON CACHE INTERNAL "clang links libFuzzer programs")
    else()
      set(ORVANE_LIBFUZZER_WORKS OFF CACHE INTERNAL "clang links libFuzzer programs")
    endif()
  endif()
  if(NOT ORVANE_LIBFUZZER_WORKS)
    orvane_missing_tool(libFuzzer libclang-rt-14-dev "the MIDI reader's fuzz target")
  endif()
  if(ORVANE_LIBFUZZER_WORKS)
    set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
    set(fuzz_binary ${fuzz_dir}/fuzz_midifile)
    set(fuzz_corpus ${fuzz_dir}/midifile-corpus)
    file(MAKE_DIRECTORY ${fuzz_corpus})
    set(fuzz_sources ${CMAKE_SOURCE_DIR}/tests/e2e/FuzzMidiFile.cpp ${CMAKE_SOURCE_DIR}/song/MidiFile.cpp)
    add_custom_command(OUTPUT ${fuzz_binary}
      COMMAND ${ORVANE_CLANGXX} -std=c++17 -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined
              -fno-sanitize-recover=undefined -fno-omit-frame-pointer -I${CMAKE_SOURCE_DIR}
              ${fuzz_sources} -o ${fuzz_binary}
      DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/song/MidiFile.h
      COMMENT "Building the MIDI reader's fuzz target with clang"
      VERBATIM)
    add_custom_target(fuzz_midifile ALL DEPENDS ${fuzz_binary})
    # The corpus starts from the csvmidi files; what the fuzzer finds is
    # kept in the same folder between runs.
    add_custom_command(TARGET fuzz_midifile POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORVANE_E2E_MIDS} ${fuzz_corpus}
      VERBATIM)
    add_dependencies(fuzz_midifile orvane_e2e_midi)
    add_test(NAME fuzz_midifile
      COMMAND ${fuzz_binary} -max_total_time=20 -max_len=8192 -print_final_stats=1 ${fuzz_corpus}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(fuzz_midifile PROPERTIES TIMEOUT 120)
  endif()
endif()
