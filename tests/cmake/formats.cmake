# The format tests play Debian's Kars (built for Windows by scripts/deps.d/dpf)
# and leave their files in scratch/, where sox, an independent reader, must
# take every one of them (natively: sox is a Linux program).
if(WIN32)
  target_compile_definitions(test_output_formats PRIVATE ORVANE_DPF_DIR="${ORVANE_DPF_DIR}")
else()
  set(files "")
  foreach(stem formats kars)
    foreach(format s16:16 s24:24 s32:32 f32:32f)
      string(REPLACE ":" ".wav:" spec ${stem}_${format})
      list(APPEND files scratch/${spec})
    endforeach()
    if(ORVANE_HAVE_FLAC)
      list(APPEND files scratch/${stem}_flac16.flac:16 scratch/${stem}_flac24.flac:24)
    endif()
  endforeach()
  add_test(NAME output_formats_sox_reads
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/check-sox-reads.sh ${files}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(test_output_formats PROPERTIES FIXTURES_SETUP output_format_files)
  set_tests_properties(output_formats_sox_reads PROPERTIES FIXTURES_REQUIRED output_format_files)
endif()
