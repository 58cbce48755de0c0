# The unload rounds load the shipped library and the demo synth at run time.
add_dependencies(test_library_unload Orvane demosynth)
