# Clang checks the lock annotations: what requires EngineLock is called with
# it held, what must not run under it is not. GCC builds the tree, so Clang
# reads the sources once more only for this analysis.
if(NOT WIN32)
  find_program(ORVANE_CLANGXX clang++ REQUIRED)
  set(ORVANE_ANNOTATED_SOURCES ${ORVANE_SUBSYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/Orvane.cpp)
  add_test(NAME thread_safety_annotations
    COMMAND ${ORVANE_CLANGXX} -std=c++17 -fsyntax-only -Wthread-safety -Werror=thread-safety
            -I${CMAKE_SOURCE_DIR} -DORVANE_BUILDING -DORVANE_HAVE_ALSA ${ORVANE_ANNOTATED_SOURCES})
endif()

# Thread-local storage goes into the static TLS block (see the script), where
# a late-loaded library finds little room.
if(NOT WIN32)
  add_test(NAME static_tls_stays_small
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check-static-tls.sh $<TARGET_FILE:Orvane> 1024)
endif()
