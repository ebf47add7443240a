#pragma once

#include <optional>
#include <string_view>

#include "launcher/app/call_message.h"
#include "launcher/app/command_table.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/host.h"

namespace launcher {

class CallLane;

// The command a call message names: its "cmd" member when the message is an
// object and that member is text; nothing otherwise. Valid while the message
// lives.
std::optional<std::string_view> call_name(const CallMessage& message);

// The one way in for a host: reads the call's name from its message and
// dispatches it (see dispatch). False when the message names no command:
// nothing ran and reply is never called, so the host words that refusal.
bool dispatch_call(const CommandTable& table, Context& ctx, CallLane& lane, const CallMessage& message, Reply reply);

}  // namespace launcher
