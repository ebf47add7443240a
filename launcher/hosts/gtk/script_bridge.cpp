#include "launcher/hosts/gtk/script_bridge.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/app/call_entry.h"
#include "launcher/app/call_lane.h"
#include "launcher/app/call_message.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/strict_json.h"
#include "launcher/hosts/gtk/app_scheme.h"
#include "launcher/hosts/gtk/event_queue.h"
#include "launcher/hosts/gtk/reply_channel.h"
#include "launcher/hosts/gtk/window_operations.h"

namespace launcher::gtk {

namespace {

std::string dump_answer(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The text member `key` of an object, or nothing.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The message as a JSON object, or nothing.
std::optional<ParsedJson> message_object(JSCValue* message) {
  auto parsed = parse_json_text(message_text(message));
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The text of a script message, read in place (the bridge always posts
// JSON text): a call's arguments can be megabytes.
struct MessageText {
  explicit MessageText(JSCValue* message)
      : text(message != nullptr && jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr) {}
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  ~MessageText() { g_free(text); }
  std::string_view view() const { return text != nullptr ? std::string_view(text) : std::string_view(); }
  char* text;
};

// Reads one call's text and runs it; the answer or the refusal goes to the
// page through pending.
void run_call(Shell& shell, std::string_view text, const std::shared_ptr<PendingReply>& pending) {
  // The arguments are decoded where the parser left them, never copied into
  // a Json value.
  const auto call = CallMessage::read(text);
  const bool named =
      call && dispatch_call(*shell.commands, *shell.ctx, *shell.lane, *call, [pending](Outcome outcome) {
        if (outcome.refused) {
          pending->reject(std::move(outcome.refusal));
        } else {
          pending->answer(outcome.answer_text ? std::move(*outcome.answer_text) : dump_answer(outcome.answer));
        }
      });
  if (!named) pending->reject("a call needs a command name");
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  run_call(shell, MessageText(message).view(),
           std::make_shared<PendingReply>(reply, jsc_value_get_context(message), &shell.answer_parts));
  return TRUE;
}

// A big call comes in parts; its last part runs it. Script messages reach
// the shell in the order the page posts them, whatever their channel, so a
// call made after a big one still reaches the dispatcher after it.
gboolean on_invoke_part(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message), &shell.answer_parts);
  auto added = shell.call_parts.add(MessageText(message).view());
  if (!added) {
    pending->reject(std::move(added.error()));
    return TRUE;
  }
  if (const std::optional<std::string>& whole = *added) {
    run_call(shell, *whole, pending);
  } else {
    pending->answer("null");
  }
  return TRUE;
}

// The page takes a big answer's other parts one message each, all at once.
gboolean on_answer_part(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  PendingReply pending(reply, jsc_value_get_context(message));
  auto part = shell.answer_parts.take(MessageText(message).view());
  if (part) {
    pending.answer(std::move(*part));
  } else {
    pending.reject(std::move(part.error()));
  }
  return TRUE;
}

gboolean on_window(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  PendingReply pending(reply, jsc_value_get_context(message));
  auto parsed = message_object(message);
  const auto op = parsed ? text_member(parsed->value, "op") : std::nullopt;
  if (!parsed || !op) {
    pending.reject("a window operation needs a name");
    return TRUE;
  }
  auto result = window_operation(shell, *op, parsed->value.value("args", Json::object()));
  if (result) {
    pending.answer(dump_answer(*result));
  } else {
    pending.reject(std::move(result.error()));
  }
  return TRUE;
}

void on_page_ready(WebKitUserContentManager*, gpointer /*message*/, gpointer data) {
  static_cast<Shell*>(data)->events->page_ready();
}

std::string bridge_source() {
  GBytes* bytes = g_resources_lookup_data(kBridgeScriptResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string source(data, size);
  g_bytes_unref(bytes);
  return source;
}

}  // namespace

std::string message_text(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_string(message)) return {};
  char* text = jsc_value_to_string(message);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

void install_bridge(Shell& shell, WebKitUserContentManager* content) {
  // Only the launcher's own pages get the bridge.
  static const char* const kAllowedPages[] = {"app://launcher/*", nullptr};
  // The page builds its site links from the same origin as the web API.
  std::string source = bridge_source();
  constexpr std::string_view kOriginSlot = "/*@site-origin@*/ null";
  if (const auto at = source.find(kOriginSlot); at != std::string::npos) {
    source.replace(at, kOriginSlot.size(), Json(shell.ctx->config.site_origin).dump(-1, ' ', true));
  }
#ifndef EMBERFALL_TEST_AUTOMATION
  // Window queries and raw window requests serve the GUI tests alone.
  constexpr std::string_view kTestBegin = "/*@test-automation-begin@*/";
  constexpr std::string_view kTestEnd = "/*@test-automation-end@*/";
  if (const auto begin = source.find(kTestBegin), end = source.find(kTestEnd);
      begin != std::string::npos && end != std::string::npos && begin < end) {
    source.erase(begin, end + kTestEnd.size() - begin);
  }
#endif
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllowedPages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invokePart", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "answerPart", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "window", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "pageReady");
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), &shell);
  g_signal_connect(content, "script-message-with-reply-received::invokePart", G_CALLBACK(on_invoke_part), &shell);
  g_signal_connect(content, "script-message-with-reply-received::answerPart", G_CALLBACK(on_answer_part), &shell);
  g_signal_connect(content, "script-message-with-reply-received::window", G_CALLBACK(on_window), &shell);
  g_signal_connect(content, "script-message-received::pageReady", G_CALLBACK(on_page_ready), &shell);
}

}  // namespace launcher::gtk
