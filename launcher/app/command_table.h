#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/document_arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

enum class RunMode {
  at_once,  // on the calling (UI) thread, before the answer is sent
  task,     // as a coroutine on the runtime; the caller returns at once
  // Unbounded disk work: on the runtime's blocking pool, never on the calling
  // thread; answered in call order together with at_once (see CallLane).
  blocking,
};

using AtOnceWork = std::function<Json(Context&)>;
using TaskWork = std::function<asio::awaitable<Json>(Context&)>;

// A command decodes its arguments first (a refusal text on failure) and then
// hands back the work to run with them.
struct Command {
  RunMode mode;
  bool answers_text = false;  // the answer is a Json string holding JSON text (see JsonText)
  std::function<Result<AtOnceWork>(const ArgsView& args)> bind_at_once;  // at_once and blocking
  std::function<Result<TaskWork>(const ArgsView& args)> bind_task;
};

// A plain function, not a lambda: the coroutine keeps its parameters, while
// a lambda's captures would end with the lambda.
template <Record Args>
asio::awaitable<Json> text_as_json(asio::awaitable<JsonText> (*run)(Args, Context&), Args args, Context& ctx) {
  auto work = run(std::move(args), ctx);  // named first: GCC 12 destroys temporaries inside a co_await twice
  JsonText answer = co_await std::move(work);
  co_return Json(std::move(answer.text));
}

class CommandTable {
 public:
  template <Record Args>
  void add_at_once(std::string name, Json (*run)(const Args&, Context&)) {
    add_plain(RunMode::at_once, std::move(name), run);
  }

  // Work as plain as an at-once command's, but too long for the UI thread:
  // it runs on the blocking pool.
  template <Record Args>
  void add_blocking(std::string name, Json (*run)(const Args&, Context&)) {
    add_plain(RunMode::blocking, std::move(name), run);
  }

  // The coroutine takes its arguments by value: it outlives the dispatch.
  template <Record Args>
  void add_task(std::string name, asio::awaitable<Json> (*run)(Args, Context&)) {
    Command command{.mode = RunMode::task};
    command.bind_task = [name, run](const ArgsView& args) -> Result<TaskWork> {
      auto decoded = decode_call_args<Args>(name, args);
      if (!decoded) return failure(std::move(decoded.error()));
      // Each bound call runs once, so the arguments move into the coroutine.
      return TaskWork([run, a = std::move(*decoded)](Context& ctx) mutable { return run(std::move(a), ctx); });
    };
    insert(std::move(name), std::move(command));
  }

  // A task whose answer is JSON text already; it travels as a Json string.
  template <Record Args>
  void add_task(std::string name, asio::awaitable<JsonText> (*run)(Args, Context&)) {
    Command command{.mode = RunMode::task, .answers_text = true};
    command.bind_task = [name, run](const ArgsView& args) -> Result<TaskWork> {
      auto decoded = decode_call_args<Args>(name, args);
      if (!decoded) return failure(std::move(decoded.error()));
      return TaskWork(
          [run, a = std::move(*decoded)](Context& ctx) mutable { return text_as_json(run, std::move(a), ctx); });
    };
    insert(std::move(name), std::move(command));
  }

  const Command* find(std::string_view name) const;

  // The answer to a call whose command threw, which is a bug: the command
  // layer words it. what: the exception's text, when it had one.
  using FailureAnswer = Json (*)(std::optional<std::string_view> what);
  void set_failure_answer(FailureAnswer build) { failure_answer_ = build; }
  FailureAnswer failure_answer() const { return failure_answer_; }

 private:
  template <Record Args>
  void add_plain(RunMode mode, std::string name, Json (*run)(const Args&, Context&)) {
    Command command{.mode = mode};
    command.bind_at_once = [name, run](const ArgsView& args) -> Result<AtOnceWork> {
      auto decoded = decode_call_args<Args>(name, args);
      if (!decoded) return failure(std::move(decoded.error()));
      return AtOnceWork([run, a = std::move(*decoded)](Context& ctx) { return run(a, ctx); });
    };
    insert(std::move(name), std::move(command));
  }

  void insert(std::string name, Command command);
  std::map<std::string, Command, std::less<>> commands_;
  FailureAnswer failure_answer_ = [](std::optional<std::string_view>) { return Json(); };
};

}  // namespace launcher
