# Debian's Kars and Nekobi built as CLAP for the target being built
# (scripts/deps.d/dpf-formats), for the CLAP suite.
if(TARGET test_clap)
  target_compile_definitions(test_clap PRIVATE ORVANE_DPF_DIR="${CMAKE_SOURCE_DIR}/build/dpf/${ORVANE_TARGET_NAME}")
endif()
# The adapter serves a plug-in from a thread of its own beside the host's:
# the ThreadSanitizer run takes the suite too.
if(TARGET test_clap)
  set_tests_properties(test_clap PROPERTIES LABELS tsan)
endif()
