#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/strict_json.h"

namespace launcher {

class CommandTable;

// What a call ends with: the command's answer, or the bridge's refusal (an
// unknown command or undecodable arguments; the command did not run).
struct Outcome {
  bool refused = false;
  Json answer;
  std::string refusal;
};

// Called exactly once per call, on the thread that finished the work; hosts
// marshal it to where they need it.
using Reply = std::function<void(Outcome)>;

// Runs one command call. At-once commands answer before this returns; task
// commands are started on the runtime and answer later. ctx must outlive
// every task it starts.
void dispatch(const CommandTable& table, Context& ctx, std::string_view name, const ParsedJson& args, Reply reply);

}  // namespace launcher
