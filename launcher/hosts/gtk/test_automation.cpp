/*
 * Hooks a test driver into the running window and serves the page's test channel.
 * enable_test_automation hands the shell to both signal handlers as raw data, so it must outlive
 * their senders. A test message is one JSON object, tested for its members in a fixed order, and
 * the first match decides what runs. Queued picks and path lists are answered inside the handler,
 * emitted events from a runtime worker.
 */
#include "launcher/hosts/gtk/test_automation.h"

#include <asio/post.hpp>

#include "launcher/app/identity.h"
#include "launcher/app/runtime.h"
#include "launcher/app/strict_json.h"
#include "launcher/hosts/gtk/app_scheme.h"
#include "launcher/hosts/gtk/reply_channel.h"
#include "launcher/hosts/gtk/script_bridge.h"

namespace launcher::gtk {

namespace {

// Hands the driver the view that already exists, so tests act on the launcher's own page.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) { return static_cast<Shell*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 1, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

gboolean on_test_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Shared, because the emit branch still needs the reply after this handler has returned.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto parsed = parse_json_text(message_text(message));
  if (!parsed || !parsed->value.is_object()) {
    pending->reject("a test message is a JSON object");
    return TRUE;
  }
  const Json& request = parsed->value;
  if (auto pick = request.find("pick"); pick != request.end()) {
    MutexLock lock(shell.scripted_picks_mutex);
    // A value that is not a string counts as null: {"pick": 5} queues an empty answer too.
    shell.scripted_picks.push_back(pick->is_string() ? std::optional(pick->get<std::string>()) : std::nullopt);
    pending->answer("null");
    return TRUE;
  }
  // With a name that is not text, the message falls through to the checks below.
  if (auto emit = request.find("emit"); emit != request.end() && emit->is_string()) {
    // From a runtime worker, as task commands emit.
    asio::post(shell.ctx->runtime.io(),
               [&shell, name = emit->get<std::string>(), payloads = request.value("payloads", Json::array()), pending] {
                 // Works on copies of name and payloads, since the parsed message is gone by now;
                 // the answer follows the last emit call.
                 for (const Json& payload : payloads) shell.ctx->host.emit(name, payload);
                 pending->answer("null");
               });
    return TRUE;
  }
  if (request.contains("requestedPaths")) {
    pending->answer(Json(requested_paths()).dump(-1, ' ', false, Json::error_handler_t::replace));
    return TRUE;
  }
  pending->reject("unknown test message");
  return TRUE;
}

}  // namespace

void enable_test_automation(Shell& shell, WebKitWebContext* context, WebKitUserContentManager* content) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "emberfallTest", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::emberfallTest", G_CALLBACK(on_test_message), &shell);
}

}  // namespace launcher::gtk
