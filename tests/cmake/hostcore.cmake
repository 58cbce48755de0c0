# The host core as a library of its own, with only the platform layer and
# the VST 2 definitions under it: it must build and run without rendering,
# recording or control.
file(GLOB ORVANE_HOST_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/${ORVANE_PLATFORM_DIR}/*.cpp)
add_library(orvane_host_core STATIC ${ORVANE_HOST_CORE_SOURCES})
target_include_directories(orvane_host_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(orvane_host_core PUBLIC ${ORVANE_SAN_FLAGS})
target_link_options(orvane_host_core PUBLIC ${ORVANE_SAN_FLAGS})
if(WIN32)
  target_link_libraries(orvane_host_core PUBLIC winmm)
else()
  target_link_libraries(orvane_host_core PUBLIC dl pthread)
  if(ALSA_FOUND)
    target_link_libraries(orvane_host_core PUBLIC ALSA::ALSA)
    target_compile_definitions(orvane_host_core PRIVATE ORVANE_HAVE_ALSA)
  endif()
endif()

add_executable(test_host_core ${CMAKE_CURRENT_SOURCE_DIR}/core/test_host_core.cpp)
target_link_libraries(test_host_core PRIVATE orvane_host_core GTest::gtest_main)
add_dependencies(test_host_core orvane_fixtures)
add_test(NAME test_host_core COMMAND test_host_core --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
