# The player meets three threads (caller, player, device): worth the
# ThreadSanitizer run as well.
set_tests_properties(test_player PROPERTIES LABELS tsan)
