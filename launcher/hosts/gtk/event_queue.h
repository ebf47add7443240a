#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "launcher/app/json.h"
#include "launcher/app/thread_annotations.h"

namespace launcher::gtk {

// Events on their way to the page. Any thread may emit; one main-loop job at a
// time delivers everything queued so far as one batch. Events wait while no
// page is ready to take them (before the first load, and from the start of
// every new load until the bridge says the page is ready).
class EventQueue {
 public:
  // While the page is not ready, only the newest events are kept.
  static constexpr std::size_t kMaxHeldEvents = 10'000;

  explicit EventQueue(WebKitWebView* view);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  ~EventQueue();

  void emit(std::string_view event, const Json& payload) EXCLUDES(mutex_);  // any thread
  void page_ready() EXCLUDES(mutex_);                                       // main thread
  void load_started() EXCLUDES(mutex_);                                     // main thread

 private:
  static gboolean flush_job(gpointer self);
  void flush() EXCLUDES(mutex_);
  void schedule_locked() REQUIRES(mutex_);

  WebKitWebView* view_;
  Mutex mutex_;
  std::deque<std::string> queued_ GUARDED_BY(mutex_);  // each a JSON object {"event", "payload"}
  bool ready_ GUARDED_BY(mutex_) = false;
  bool flush_pending_ GUARDED_BY(mutex_) = false;
};

}  // namespace launcher::gtk
