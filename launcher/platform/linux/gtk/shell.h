#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/app/host.h"

namespace launcher::gtk {

class EventQueue;

// Everything the window side of the process holds. Lives for the whole
// process; its GTK members are touched on the main thread only.
struct Shell {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;  // the web view's primary-button press still held down
  EventQueue* events = nullptr;
  Context* ctx = nullptr;
  bool page_loaded = false;  // the page finished loading at least once
  int exit_code = 0;

  // Test builds only: folder picker answers queued by the test, consumed by
  // the next picker instead of showing the dialog.
  std::mutex scripted_picks_mutex;
  std::deque<std::optional<std::string>> scripted_picks;  // guarded by scripted_picks_mutex
};

// Runs fn on the GTK main thread: at once when called there, else from the
// main loop soon after.
void run_on_main(std::function<void()> fn);

}  // namespace launcher::gtk
