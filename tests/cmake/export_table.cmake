# The built library's own export table, read by the binary tools: exactly the
# names of Orvane.def, undecorated, none by ordinal alone or forwarded.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_program(ORVANE_EXPORT_LISTER NAMES i686-w64-mingw32-objdump objdump REQUIRED)
  else()
    find_program(ORVANE_EXPORT_LISTER NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
  endif()
  set(orvane_library ${CMAKE_BINARY_DIR}/Orvane.dll)
else()
  find_program(ORVANE_EXPORT_LISTER NAMES nm REQUIRED)
  set(orvane_library ${CMAKE_BINARY_DIR}/libOrvane.so)
endif()
add_test(NAME export_table_is_the_definition_file
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check-export-table.sh ${orvane_library}
          ${CMAKE_SOURCE_DIR}/Orvane.def ${ORVANE_EXPORT_LISTER})
