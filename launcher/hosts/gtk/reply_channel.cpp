/*
 * Carries the one answer to a page call back to WebKit from whichever thread finishes it. answer,
 * reject and the destructor all meet in complete, where the first to arrive wins and the rest do
 * nothing.
 */
#include "launcher/hosts/gtk/reply_channel.h"

#include <utility>

#include "launcher/app/message_parts.h"
#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, AnswerParts* parts)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))), parts_(parts) {
  require_main_thread("a page call's reply");
}

// Has no effect after an answer; otherwise the page gets an error instead of waiting forever.
PendingReply::~PendingReply() { complete(false, "the call ended without an answer"); }

void PendingReply::answer(std::string json_text) { complete(true, std::move(json_text)); }

void PendingReply::reject(std::string message) { complete(false, std::move(message)); }

void PendingReply::complete(bool ok, std::string text) {
  if (done_.exchange(true)) return;
  // The references move into the main-thread job: WebKit objects are only
  // touched there, and only once.
  run_on_main([reply = reply_, context = context_, parts = parts_, ok, text = std::move(text)]() mutable {
    require_main_thread("a page call's answer");
    if (ok) {
      // Only successful answers pass through parts, which may be null. The job uses the bare
      // pointer later, so the object must still exist then.
      if (parts != nullptr) text = parts->reply_text(std::move(text));
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace launcher::gtk
