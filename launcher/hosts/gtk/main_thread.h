#pragma once

#include <functional>
#include <source_location>

namespace launcher::gtk {

// Marks the calling thread as the one that runs the GTK main loop. Called
// once, before any other thread starts.
void set_main_thread();

bool on_main_thread();

// GTK and WebKit objects are touched on the main thread only. Code that
// touches them and could be reached from a worker calls this first: anywhere
// else it says what ran where and aborts, in every build, since a GTK call
// from a worker corrupts the window silently and much later.
void require_main_thread(const char* what, std::source_location where = std::source_location::current());

// Runs fn on the GTK main thread: at once when called there, else from the
// main loop soon after.
void run_on_main(std::function<void()> fn);

}  // namespace launcher::gtk
