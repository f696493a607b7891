// The GUI tests' entry point: GLib criticals end the test, as an assertion would.
#include <glib.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
