#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/command_table.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"
#include "launcher/app/strict_json.h"

namespace launcher {

// What a call ends with: the command's answer, or the bridge's refusal (an
// unknown command or undecodable arguments; the command did not run).
struct Outcome {
  bool refused = false;
  Json answer;
  std::optional<std::string> answer_text;  // set instead of answer: the answer as JSON text
  std::string refusal;
};

// Called exactly once per call, on the thread that finished the work; hosts
// marshal it to where they need it.
using Reply = std::function<void(Outcome)>;

// A call whose command exists and whose arguments decoded: the work, not yet
// started. Which of the two is set follows mode.
struct BoundCall {
  RunMode mode;
  bool answers_text = false;
  AtOnceWork at_once;
  TaskWork task;
};

// Everything a call does before its command runs; the error is the refusal.
Result<BoundCall> bind_call(const CommandTable& table, std::string_view name, const ParsedJson& args);

// Runs one command call. At-once commands answer before this returns; task
// commands are started on the runtime and answer later. ctx must outlive
// every task it starts.
void dispatch(const CommandTable& table, Context& ctx, std::string_view name, const ParsedJson& args, Reply reply);

}  // namespace launcher
