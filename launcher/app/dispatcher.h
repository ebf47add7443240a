#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// started. Which of the two is set follows mode (at_once for blocking too).
struct BoundCall {
  RunMode mode;
  bool answers_text = false;
  CommandTable::FailureAnswer failure_answer = nullptr;  // what a command that throws answers
  AtOnceWork at_once;
  TaskWork task;
};

class CallLane;

// Everything a call does before its command runs; the error is the refusal.
// repeated_members: those the call's message gave twice (see ParsedJson).
Result<BoundCall> bind_call(const CommandTable& table, std::string_view name, const ArgsView& args,
                            const std::vector<std::string>& repeated_members);
Result<BoundCall> bind_call(const CommandTable& table, std::string_view name, const ParsedJson& args);

// Runs one command call through the caller's lane (see CallLane). An at-once
// command answers before this returns when no earlier call is still running;
// blocking commands run on the blocking pool and task commands on the
// runtime, and answer later. ctx must outlive every call it starts.
void dispatch(const CommandTable& table, Context& ctx, CallLane& lane, std::string_view name, const ParsedJson& args,
              Reply reply);
// The same for a call whose arguments the message reader left in place.
void dispatch(const CommandTable& table, Context& ctx, CallLane& lane, std::string_view name, const ArgsView& args,
              const std::vector<std::string>& repeated_members, Reply reply);

// Runs at-once or blocking work on this thread; an exception it lets out
// becomes an error answer.
Outcome run_work(const BoundCall& call, Context& ctx);

// Starts a task call on the runtime; reply gets its answer when it ends.
void start_task(const BoundCall& call, Context& ctx, Reply reply);

}  // namespace launcher
