#include "launcher/app/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <exception>

#include "launcher/app/command_table.h"
#include "launcher/app/runtime.h"

namespace launcher {

namespace {

Outcome refused(std::string text) { return Outcome{.refused = true, .refusal = std::move(text)}; }
Outcome answered(Json value) { return Outcome{.answer = std::move(value)}; }

// The last resort: a command that throws has a bug, but the page still gets
// an answer it can show instead of a call that never completes.
Json unexpected_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Json{{"error", std::string("Внутренняя ошибка: ") + e.what()}};
  } catch (...) {
    return Json{{"error", "Внутренняя ошибка"}};
  }
}

}  // namespace

void dispatch(const CommandTable& table, Context& ctx, std::string_view name, const ParsedJson& args, Reply reply) {
  const Command* command = table.find(name);
  if (command == nullptr) {
    reply(refused("command `" + std::string(name) + "` not found"));
    return;
  }
  if (!args.repeated_members.empty()) {
    reply(refused("invalid args `" + args.repeated_members.front() + "` for command `" + std::string(name) +
                  "`: member given twice"));
    return;
  }

  if (command->mode == RunMode::at_once) {
    auto work = command->bind_at_once(args.value);
    if (!work) return reply(refused(std::move(work.error())));
    Json answer;
    try {
      answer = (*work)(ctx);
    } catch (...) {
      answer = unexpected_failure(std::current_exception());
    }
    reply(answered(std::move(answer)));
    return;
  }

  auto work = command->bind_task(args.value);
  if (!work) return reply(refused(std::move(work.error())));
  asio::co_spawn(ctx.runtime.io(), (*work)(ctx),
                 [reply = std::move(reply)](std::exception_ptr error, Json answer) {
                   reply(answered(error ? unexpected_failure(error) : std::move(answer)));
                 });
}

}  // namespace launcher
