#include "launcher/hosts/gtk/event_queue.h"

#include <utility>

#include "launcher/hosts/gtk/main_thread.h"

namespace launcher::gtk {

namespace {

// The bridge script defines this hook; the batch goes in as an argument and
// is never pasted into script text.
constexpr const char* kDeliverScript = "window.__emberfallDeliver(batch);";

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  // A failed delivery (the page is going away) is dropped, as any failed event.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
}

}  // namespace

EventQueue::EventQueue(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}

EventQueue::~EventQueue() { g_object_unref(view_); }

void EventQueue::emit(std::string_view event, const Json& payload) {
  // Serialised on the emitting thread; texts from the disk may hold invalid
  // UTF-8, which becomes replacement characters rather than a lost event.
  std::string item = Json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  MutexLock lock(mutex_);
  queued_.push_back(std::move(item));
  if (!ready_ && queued_.size() > kMaxHeldEvents) queued_.pop_front();
  schedule_locked();
}

void EventQueue::page_ready() {
  require_main_thread("the page's ready signal");
  MutexLock lock(mutex_);
  ready_ = true;
  schedule_locked();
}

void EventQueue::load_started() {
  require_main_thread("a page load");
  MutexLock lock(mutex_);
  ready_ = false;
}

void EventQueue::schedule_locked() {
  if (!ready_ || flush_pending_ || queued_.empty()) return;
  flush_pending_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &EventQueue::flush_job, this, nullptr);
}

gboolean EventQueue::flush_job(gpointer self) {
  static_cast<EventQueue*>(self)->flush();
  return G_SOURCE_REMOVE;
}

void EventQueue::flush() {
  require_main_thread("the event delivery");
  std::string batch = "[";
  {
    MutexLock lock(mutex_);
    flush_pending_ = false;
    if (!ready_) return;  // a new load started since; the page will ask again
    for (std::size_t i = 0; i < queued_.size(); ++i) {
      if (i != 0) batch += ',';
      batch += queued_[i];
    }
    queued_.clear();
  }
  batch += ']';
  if (batch.size() == 2) return;

  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverScript, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, delivered, nullptr);
}

}  // namespace launcher::gtk
