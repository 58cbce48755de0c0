# The test of the export table reads the module-definition file.
target_compile_definitions(test_exports PRIVATE ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Callers include the header from C.
add_library(orvane_header_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/header_check.c)
target_include_directories(orvane_header_check PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(orvane_header_check PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(orvane_header_check PRIVATE -pedantic -Werror -Wall -Wextra)
add_dependencies(test_exports orvane_header_check)

# The DLL may import nothing but system libraries.
if(WIN32)
  add_test(NAME dll_imports_only_system_libraries
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check-dll-imports.sh ${CMAKE_OBJDUMP} ${CMAKE_BINARY_DIR}/Orvane.dll)
endif()

# An application in C links against the library (the import libraries on
# Windows, -lOrvane natively) and runs with a real instrument.
if(WIN32)
  add_test(NAME link_from_c
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check-link-from-c.sh ${ORVANE_TARGET_NAME} ${CMAKE_BINARY_DIR}
            ${ORVANE_DPF_DIR}/Kars-vst.dll ${CMAKE_CROSSCOMPILING_EMULATOR})
elseif(NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  # (The sanitizer builds' library needs its run-time linked first.)
  add_test(NAME link_from_c
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check-link-from-c.sh native ${CMAKE_BINARY_DIR} /usr/lib/vst/Kars-vst.so)
endif()
