#include "launcher/hosts/gtk/main_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace launcher::gtk {
namespace {

// Off the main thread the check stops the program, in every build, and says
// what ran and where.
TEST(MainThreadCheck, AbortsOffTheMainThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_main_thread();
  require_main_thread("a probe");  // on it: nothing happens
  EXPECT_DEATH(std::thread([] { require_main_thread("a probe"); }).join(),
               "a probe ran off the GTK main thread, at .*main_thread_test.cpp:[0-9]+");
}

}  // namespace
}  // namespace launcher::gtk
