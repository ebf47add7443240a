/*
 * Turns a call message into a dispatch: the name comes from call_name and goes on with the
 * message's arguments and repeated members.
 */
#include "launcher/app/call_entry.h"

#include <utility>

namespace launcher {

std::optional<std::string_view> call_name(const CallMessage& message) {
  if (!message.is_object()) return std::nullopt;
  const Json& head = message.head().value;
  const auto cmd = head.find("cmd");
  if (cmd == head.end() || !cmd->is_string()) return std::nullopt;
  // get_ref refers to the string inside the message; a view of a copy from get would dangle.
  return std::string_view(cmd->get_ref<const std::string&>());
}

bool dispatch_call(const CommandTable& table, Context& ctx, CallLane& lane, const CallMessage& message, Reply reply) {
  const auto name = call_name(message);
  if (!name) return false;
  dispatch(table, ctx, lane, *name, message.args(), message.head().repeated_members, std::move(reply));
  return true;
}

}  // namespace launcher
