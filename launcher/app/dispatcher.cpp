#include "launcher/app/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <chrono>
#include <exception>

#include "launcher/app/call_lane.h"
#include "launcher/app/log.h"
#include "launcher/app/runtime.h"

namespace launcher {

namespace {

Outcome refused(std::string text) { return Outcome{.refused = true, .refusal = std::move(text)}; }
Outcome answered(Json value) { return Outcome{.answer = std::move(value)}; }

// The last resort: a command that throws has a bug, but the page still gets
// an answer it can show instead of a call that never completes.
Json unexpected_failure(CommandTable::FailureAnswer answer, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return answer(e.what());
  } catch (...) {
    return answer(std::nullopt);
  }
}

// The error text of an {"error": text} answer, whichever way it travels.
std::optional<std::string> answered_error(const Outcome& outcome) {
  if (outcome.answer_text) {
    // Documents are large: only an error answer is looked into.
    if (!outcome.answer_text->starts_with("{\"error\":")) return std::nullopt;
    const Json parsed = Json::parse(*outcome.answer_text, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string())
      return parsed["error"].get<std::string>();
    return std::nullopt;
  }
  if (!outcome.answer.is_object()) return std::nullopt;
  const auto error = outcome.answer.find("error");
  if (error == outcome.answer.end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

// Each call is logged once it ends: its name, how long it took and how it
// ended; never its arguments, which hold paths and tokens.
Reply logged(std::string_view name, Reply reply) {
  return [name = std::string(name), started = std::chrono::steady_clock::now(),
          reply = std::move(reply)](Outcome outcome) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::string line = name + " " + std::to_string(ms) + " ms: ";
    if (outcome.refused) {
      write_log(LogLevel::warning, line + "refused: " + outcome.refusal);
    } else if (auto error = answered_error(outcome)) {
      write_log(LogLevel::error, line + *error);
    } else {
      write_log(LogLevel::info, line + "ok");
    }
    reply(std::move(outcome));
  };
}

}  // namespace

Result<BoundCall> bind_call(const CommandTable& table, std::string_view name, const ArgsView& args,
                            const std::vector<std::string>& repeated_members) {
  const Command* command = table.find(name);
  if (command == nullptr) return failure("command `" + std::string(name) + "` not found");
  if (!repeated_members.empty()) {
    return failure("invalid args `" + repeated_members.front() + "` for command `" + std::string(name) +
                   "`: member given twice");
  }
  BoundCall call{
      .mode = command->mode, .answers_text = command->answers_text, .failure_answer = table.failure_answer()};
  if (command->mode != RunMode::task) {
    auto work = command->bind_at_once(args);
    if (!work) return failure(std::move(work.error()));
    call.at_once = std::move(*work);
  } else {
    auto work = command->bind_task(args);
    if (!work) return failure(std::move(work.error()));
    call.task = std::move(*work);
  }
  return call;
}

Result<BoundCall> bind_call(const CommandTable& table, std::string_view name, const ParsedJson& args) {
  return bind_call(table, name, std::cref(args.value), args.repeated_members);
}

void dispatch(const CommandTable& table, Context& ctx, CallLane& lane, std::string_view name, const ParsedJson& args,
              Reply reply) {
  dispatch(table, ctx, lane, name, std::cref(args.value), args.repeated_members, std::move(reply));
}

void dispatch(const CommandTable& table, Context& ctx, CallLane& lane, std::string_view name, const ArgsView& args,
              const std::vector<std::string>& repeated_members, Reply reply) {
  reply = logged(name, std::move(reply));
  auto call = bind_call(table, name, args, repeated_members);
  // A refusal is answered in call order too: the page may have sent the
  // call right behind one still running.
  if (!call) return lane.submit_answer(refused(std::move(call.error())), std::move(reply));
  lane.submit(ctx, std::move(*call), std::move(reply));
}

Outcome run_work(const BoundCall& call, Context& ctx) {
  try {
    return answered(call.at_once(ctx));
  } catch (...) {
    return answered(unexpected_failure(call.failure_answer, std::current_exception()));
  }
}

void start_task(const BoundCall& call, Context& ctx, Reply reply) {
  asio::co_spawn(ctx.runtime.io(), call.task(ctx),
                 [reply = std::move(reply), answers_text = call.answers_text, failure_answer = call.failure_answer](
                     const std::exception_ptr& error, Json answer) {
                   if (error) return reply(answered(unexpected_failure(failure_answer, error)));
                   if (answers_text && answer.is_string()) {
                     return reply(Outcome{.answer_text = std::move(answer.get_ref<std::string&>())});
                   }
                   reply(answered(std::move(answer)));
                 });
}

}  // namespace launcher
