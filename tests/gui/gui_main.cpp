// The GUI tests' entry point: GLib criticals end the test, as an assertion would.
#include <glib.h>
#include <gtest/gtest.h>

// Read by AddressSanitizer, when the tests are built with it. GTK, fontconfig and the engine keep
// allocations until the process ends by design, so leak reports here would be theirs; the unit
// tier checks the project's own code for leaks.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
