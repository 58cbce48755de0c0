# The host core, with the bridge and the loader above it, as a library of
# its own, with only the platform layer, the VST 2 definitions and the format
# adapters (clap/, vst3/) under it:
# it must build and run without rendering, recording or control.
file(GLOB ORVANE_HOST_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.cpp ${CMAKE_SOURCE_DIR}/clap/*.cpp ${CMAKE_SOURCE_DIR}/vst3/*.cpp
  ${CMAKE_SOURCE_DIR}/bridge/*.cpp ${CMAKE_SOURCE_DIR}/loader/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/${ORVANE_PLATFORM_DIR}/*.cpp)
list(FILTER ORVANE_HOST_CORE_SOURCES EXCLUDE REGEX "/bridge/BridgeMain\\.cpp$")
add_library(orvane_host_core STATIC ${ORVANE_HOST_CORE_SOURCES})
orvane_use_platform(orvane_host_core)

add_executable(test_host_core ${CMAKE_CURRENT_SOURCE_DIR}/core/test_host_core.cpp)
target_link_libraries(test_host_core PRIVATE orvane_host_core GTest::gtest_main)
add_dependencies(test_host_core orvane_fixtures)
add_test(NAME test_host_core COMMAND test_host_core --gtest_color=no WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
