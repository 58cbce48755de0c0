# The Python package's tests, with Debian's interpreter (the python3 first on
# PATH may be another one), against this build's library, command and demo
# synth. Natively only, and not in sanitizer builds: a sanitized library
# cannot be loaded into an interpreter that was not started with its runtime.
if(NOT WIN32 AND NOT ORVANE_SANITIZE AND NOT ORVANE_TSAN)
  set(ORVANE_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian's Python, with python3-numpy, -pytest and -distributed")
  set(orvane_python_environment
    "ORVANE_LIBRARY=${CMAKE_BINARY_DIR}/libOrvane.so"
    "ORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "PYTHONPATH=${CMAKE_SOURCE_DIR}/python"
    "PYTHONDONTWRITEBYTECODE=1"
    "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/scripts/alsa-null.conf")
  file(GLOB orvane_python_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/tests/test_*.py)
  foreach(test_file ${orvane_python_tests})
    get_filename_component(name ${test_file} NAME_WE)
    add_test(NAME python_${name}
      COMMAND ${ORVANE_PYTHON} -m pytest -q -p no:cacheprovider ${test_file}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(python_${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "${orvane_python_environment}")
  endforeach()
endif()
