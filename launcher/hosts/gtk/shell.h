#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "launcher/app/host.h"
#include "launcher/app/message_parts.h"
#include "launcher/app/thread_annotations.h"
#include "launcher/hosts/gtk/main_thread.h"

namespace launcher {
class CallLane;
class CommandTable;
}  // namespace launcher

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
  const CommandTable* commands = nullptr;  // what the page may call
  CallLane* lane = nullptr;                // the page's calls, in call order
  MessageParts call_parts;                 // big calls the page is still sending
  AnswerParts answer_parts;                // big answers the page is still taking
  bool page_loaded = false;                // the page finished loading at least once
  int exit_code = 0;

  // Test builds only: folder picker answers queued by the test, consumed by
  // the next picker instead of showing the dialog.
  Mutex scripted_picks_mutex;
  std::deque<std::optional<std::string>> scripted_picks GUARDED_BY(scripted_picks_mutex);
};

}  // namespace launcher::gtk
