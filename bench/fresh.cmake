# What a fresh render costs: a script, started through a wrapper in bench/
# so that scripts/run-bench finds it with the programs.
if(WIN32 OR ORVANE_SANITIZE OR ORVANE_TSAN OR NOT TARGET orvane)
  return()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/bench-fresh/bench_fresh CONTENT
"#!/bin/sh
ORVANE_BUILD_DIR='${CMAKE_BINARY_DIR}' exec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/bench_fresh.py' \"$@\"
")
file(COPY ${CMAKE_BINARY_DIR}/bench-fresh/bench_fresh DESTINATION ${CMAKE_BINARY_DIR}/bench
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
