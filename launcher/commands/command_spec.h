/*
 * Turns a typed function into a command entry that serves both the reference and the runtime
 * table. CommandFunction takes the function's signature apart, argument_references and
 * add_answer_references turn those types into shape texts, and command() stores them beside a
 * pointer to add_to_table for that very function. The entry itself is untyped, so entries of
 * different commands fit in one vector; the types come back when add_to is called and picks the
 * runner that decodes into the right arguments and encodes the answer.
 */
#pragma once

// One entry of the command list: the name, the run mode, the typed function
// that does the work, and what the reference says of it. The argument and
// answer types come from the function's own signature, so the reference
// and the runtime table cannot drift apart.

#include <asio/awaitable.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "launcher/app/answer_encoder.h"
#include "launcher/app/command_table.h"
#include "launcher/app/wire_shape.h"
#include "launcher/commands/events.h"

namespace launcher {

// The name is only a view of the event's own, so that text must outlive the entry.
struct EventReference {
  std::string_view name;
  std::string payload;  // its shape
};

struct ArgumentReference {
  std::string key;
  std::string shape;
};

struct CommandSpec {
  std::string name;
  RunMode mode;
  std::string summary;
  std::vector<ArgumentReference> args;
  std::vector<std::string> answers;  // each shape the answer may take
  std::vector<EventReference> events;
  // A plain function pointer made for one command; it is the only place where the entry still
  // remembers its function's types.
  void (*add_to)(CommandTable& table, const CommandSpec& spec);
};

// Takes the events themselves, not their names, so each payload shape comes from the event's type
// and follows it when that changes.
template <class... P>
std::vector<EventReference> emits(const Event<P>&... events) {
  return {EventReference{events.name, wire_shape<P>()}...};
}

namespace detail {

// Left undefined on purpose of matching: a function of neither shape below fails to compile when
// it is listed.
template <class F>
struct CommandFunction;

template <class A, class Args>
struct CommandFunction<A (*)(const Args&, Context&)> {
  using Answer = A;
  using Arguments = Args;
  static constexpr bool is_task = false;
};

template <class A, class Args>
struct CommandFunction<asio::awaitable<A> (*)(Args, Context&)> {
  using Answer = A;
  using Arguments = Args;
  static constexpr bool is_task = true;
};

// An answer that may be a server's document travels as JSON text.
template <class A>
constexpr bool answers_document = std::same_as<A, JsonText>;
// One JsonText among the alternatives is enough to make the whole answer travel as text.
template <class... A>
constexpr bool answers_document<std::variant<A...>> = (std::same_as<A, JsonText> || ...);

template <class T>
std::string answer_reference() {
  std::string shape = wire_shape<T>();
  // Only types that declare a meaning get one added, after a colon.
  if constexpr (requires { T::meaning; }) shape += std::string(": ") + T::meaning;
  return shape;
}

// Variants are opened recursively, so each alternative becomes an entry of its own, in declaration
// order: variant<SuccessAnswer, ErrorAnswer> gives two.
template <class A>
void add_answer_references(std::vector<std::string>& out) {
  if constexpr (is_variant<A>::value) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (add_answer_references<std::variant_alternative_t<I, A>>(out), ...);
    }(std::make_index_sequence<std::variant_size_v<A>>{});
  } else {
    out.push_back(answer_reference<A>());
  }
}

template <class Args>
std::vector<ArgumentReference> argument_references() {
  std::vector<ArgumentReference> out;
  std::apply(
      [&](const auto&... m) {
        (
            [&](const auto& one) {
              using M = std::remove_cvref_t<decltype(std::declval<Args>().*(one.field))>;
              // An optional field is described by the type it holds, so an optional string reads
              // as a string that may be left out. A removable one may also be null.
              if constexpr (is_optional<M>::value) {
                out.push_back({one.key, wire_shape<typename M::value_type>() + ", may be left out"});
              } else if constexpr (is_removable<M>::value) {
                out.push_back(
                    {one.key, wire_shape<typename M::value_type>() + " or null to remove it, may be left out"});
              } else {
                out.push_back({one.key, wire_shape<M>()});
              }
            }(m),
            ...);
      },
      members_of<Args>());
  return out;
}

template <auto Run, class Args>
Json run_at_once(const Args& args, Context& ctx) {
  return encode_answer(Run(args, ctx));
}

template <auto Run, class Args>
asio::awaitable<Json> run_plain_as_task(Args args, Context& ctx) {
  co_return encode_answer(Run(args, ctx));
}

template <auto Run, class Args>
asio::awaitable<Json> run_task(Args args, Context& ctx) {
  // The arguments are moved into the command's own coroutine, so nothing here may read them
  // afterwards.
  auto work = Run(std::move(args), ctx);  // named first: see runtime.h
  auto answer = co_await std::move(work);
  co_return encode_answer(answer);
}

template <auto Run, class Args>
asio::awaitable<JsonText> run_document_task(Args args, Context& ctx) {
  auto work = Run(std::move(args), ctx);
  auto answer = co_await std::move(work);
  if constexpr (std::same_as<decltype(answer), JsonText>) {
    co_return std::move(answer);
  } else {
    // Every branch of a visitor must return the same type, so an alternative that is not a
    // document is encoded and dumped to JSON text, while a document is moved out unchanged.
    co_return std::visit(
        [](auto& held) {
          if constexpr (std::same_as<std::remove_cvref_t<decltype(held)>, JsonText>) {
            return std::move(held);
          } else {
            return JsonText{encode_answer(held).dump()};
          }
        },
        answer);
  }
}

template <auto Run>
void add_to_table(CommandTable& table, const CommandSpec& spec) {
  using F = CommandFunction<decltype(Run)>;
  using Args = typename F::Arguments;
  if constexpr (F::is_task) {
    // Checked while the table is built, so a wrong mode fails before the command is ever called.
    if (spec.mode != RunMode::task)
      throw std::logic_error("command " + spec.name + " is a coroutine: it runs as a task");
    if constexpr (answers_document<typename F::Answer>) {
      table.add_task(spec.name, &run_document_task<Run, Args>);
    } else {
      table.add_task(spec.name, &run_task<Run, Args>);
    }
  } else {
    // at_once and blocking share one runner; they differ only in how the table is told to run it.
    switch (spec.mode) {
      case RunMode::at_once:
        table.add_at_once(spec.name, &run_at_once<Run, Args>);
        return;
      case RunMode::blocking:
        table.add_blocking(spec.name, &run_at_once<Run, Args>);
        return;
      case RunMode::task:
        table.add_task(spec.name, &run_plain_as_task<Run, Args>);
        return;
    }
  }
}

}  // namespace detail

// Run is the command's function: Answer(const Args&, Context&), or a
// coroutine awaitable<Answer>(Args, Context&) that must run as a task.
template <auto Run>
// All three are moved into the entry; clang-tidy 16 misses moves into designated initializers.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
CommandSpec command(std::string name, RunMode mode, std::string summary, std::vector<EventReference> events = {}) {
  using F = detail::CommandFunction<decltype(Run)>;
  CommandSpec spec{.name = std::move(name),
                   .mode = mode,
                   .summary = std::move(summary),
                   .args = detail::argument_references<typename F::Arguments>(),
                   .answers = {},
                   .events = std::move(events),
                   .add_to = &detail::add_to_table<Run>};
  // Filled in afterwards because the recursion appends to a vector that must already exist.
  detail::add_answer_references<typename F::Answer>(spec.answers);
  return spec;
}

}  // namespace launcher
