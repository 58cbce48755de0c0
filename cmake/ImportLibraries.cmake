# cmake -P: checks the module-definition file against the compiled exports
# and writes the two import libraries callers link with:
#   lib/libOrvane.dll.a  GNU style, for MinGW
#   Orvane.lib           short-import style, as Microsoft's tools make them
# Inputs: DEF, ARCHIVE (the library's objects), NM, DLLTOOL, LLVM_DLLTOOL,
# MACHINE (i386 or i386:x86-64), GNU_OUT, MS_OUT.
foreach(input DEF ARCHIVE NM DLLTOOL LLVM_DLLTOOL MACHINE GNU_OUT MS_OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "ImportLibraries.cmake: ${input} is not set")
  endif()
endforeach()

function(orvane_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\n${out}${err}")
  endif()
endfunction()

file(STRINGS ${DEF} lines)
set(entries "")
set(in_exports OFF)
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports ON)
  elseif(in_exports AND NOT line STREQUAL "")
    list(APPEND entries "${line}")
  endif()
endforeach()

# On 32-bit x86 a caller compiled against the header refers to NAME@N, N
# being what the compiler made of the prototype; an entry with another N
# would give it an import library it cannot link with.
if(MACHINE STREQUAL "i386")
  execute_process(COMMAND ${NM} -g ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
  endif()
  set(wrong "")
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)$")
      string(APPEND wrong "  ${entry}: not NAME@N\n")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    if(NOT symbols MATCHES " T _${name}@([0-9]+)\n")
      string(APPEND wrong "  ${entry}: no stdcall function ${name} in the library\n")
    elseif(NOT "${name}@${CMAKE_MATCH_1}" STREQUAL "${entry}")
      string(APPEND wrong "  ${entry}: the function is ${name}@${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT wrong STREQUAL "")
    message(FATAL_ERROR "Orvane.def does not match the compiled exports:\n${wrong}")
  endif()
  set(kill_at -k)
else()
  set(kill_at "")
endif()

get_filename_component(gnu_dir ${GNU_OUT} DIRECTORY)
file(MAKE_DIRECTORY ${gnu_dir})
orvane_run(${DLLTOOL} ${kill_at} -D Orvane.dll -d ${DEF} -l ${GNU_OUT})
orvane_run(${LLVM_DLLTOOL} -m ${MACHINE} ${kill_at} -D Orvane.dll -d ${DEF} -l ${MS_OUT})
