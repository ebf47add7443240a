/*
 * Checks the way from a command name and its arguments to an Outcome handed to a callback. The
 * fixture builds a small table with at-once commands and one coroutine task, then sends calls
 * through dispatch, or through dispatch_call when a whole message is read. Refused calls must
 * leave the handler unrun, at-once calls must answer before dispatch returns, a throwing handler
 * must still give an answer, and waiting tasks must not hold up each other. Counters at namespace
 * level record what ran, so the tests that read them reset them first.
 */
#include "launcher/app/dispatcher.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <optional>
#include <stdexcept>

#include "launcher/app/call_entry.h"
#include "launcher/app/call_lane.h"
#include "launcher/app/call_message.h"
#include "launcher/app/command_table.h"
#include "launcher/app/runtime.h"
#include "launcher/commands/error_answers.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

struct EchoArgs {
  std::string text;
  static constexpr auto members = std::tuple{member("text", &EchoArgs::text)};
};

int at_once_runs = 0;

Json echo(const EchoArgs& args, Context&) {
  ++at_once_runs;
  return args.text;
}

Json explode(const NoArgs&, Context&) { throw std::runtime_error("boom"); }

// Tasks that only finish once all of them have started, waiting on timers in
// between: if the runtime ran them one after another, or held a worker while
// one waits, the first ones would never see the last one arrive.
constexpr int kMeetingTasks = 12;
// Atomic because the tasks that raise and read it may run on different workers.
std::atomic<int> arrived{0};

// The arguments are taken by value so that they live in the coroutine frame across the waits. The
// context is only a reference and must outlive the task.
asio::awaitable<Json> meet(NoArgs, Context& ctx) {
  ++arrived;
  asio::steady_timer pause(ctx.runtime.io());
  while (arrived.load() < kMeetingTasks) {
    // A timer runs out once, so it is armed again on every pass.
    pause.expires_after(5ms);
    auto wait = pause.async_wait(asio::use_awaitable);
    // An awaitable can't be copied, so the named one has to be moved into co_await.
    co_await std::move(wait);
  }
  co_return Json(kMeetingTasks);
}

// The failure answer is what turns the exception from `explode` into an ordinary answer with an
// `error` text.
CommandTable test_table() {
  CommandTable table;
  table.add_at_once("echo", &echo);
  table.add_at_once("explode", &explode);
  table.add_task("meet", &meet);
  table.set_failure_answer(&internal_error_answer);
  return table;
}

struct DispatcherTest : testing::Test {
  Runtime runtime{{.workers = 2}};
  Host host;
  Config config;
  // Built from the three members above, and members are initialized in declaration order, so it
  // has to follow them.
  Context ctx{.runtime = runtime, .host = host, .config = config};
  CommandTable table = test_table();
  CallLane lane;

  // Dispatches one call and waits for its outcome, which works whether the callback runs before
  // dispatch returns or later on another thread. The arguments must be valid JSON, because the
  // parse result is dereferenced without a check.
  Outcome run(std::string_view name, std::string_view args) {
    std::promise<Outcome> done;
    auto parsed = parse_json_text(args);
    dispatch(table, ctx, lane, name, *parsed, [&](Outcome outcome) { done.set_value(std::move(outcome)); });
    auto answer = done.get_future();
    // ASSERT can't be used in a function that returns a value, so a timeout is recorded as a
    // failure and get() then goes on waiting.
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }
};

// The `names` column is the text a refusal must contain: the command as it was sent when the name
// is unknown, otherwise the member at fault.
TEST_F(DispatcherTest, RefusesWithoutRunning) {
  at_once_runs = 0;
  struct Case {
    const char* name;
    const char* args;
    const char* names;
  } cases[] = {
      {"Echo", R"({"text": "a"})", "Echo"},  // names match byte for byte
      {"echo ", R"({"text": "a"})", "echo "},
      {"echo", R"({})", "text"},
      {"echo", R"({"text": 1})", "text"},
      {"echo", R"({"text": "a", "text": "b"})", "text"},  // a member given twice
  };
  for (const auto& c : cases) {
    auto outcome = run(c.name, c.args);
    EXPECT_TRUE(outcome.refused) << c.name << " " << c.args;
    EXPECT_NE(outcome.refusal.find(c.names), std::string::npos) << outcome.refusal;
  }
  EXPECT_EQ(at_once_runs, 0);
}

// There is deliberately no waiting here: the flag is checked straight after dispatch returns, so
// an answer delivered later would fail the test.
TEST_F(DispatcherTest, AnswersAtOnceBeforeReturning) {
  bool answered = false;
  dispatch(table, ctx, lane, "echo", *parse_json_text(R"({"text": "hi"})"), [&](Outcome outcome) {
    answered = true;
    EXPECT_EQ(outcome.answer, "hi");
  });
  EXPECT_TRUE(answered);
}

// The hosts' way in: the name comes from the message's "cmd" text, the
// arguments from its "args"; a message naming no command runs nothing and
// leaves its refusal to the host.
TEST_F(DispatcherTest, DispatchCallReadsTheNameFromTheMessage) {
  at_once_runs = 0;
  struct Case {
    const char* message;
    std::optional<std::string> answer;  // nothing: the message names no command
  } cases[] = {
      {R"({"cmd": "echo", "args": {"text": "hi"}})", "hi"},
      {R"({"args": {"text": "hi"}, "cmd": "echo", "id": 7})", "hi"},
      {R"({"cmd": 1, "args": {"text": "hi"}})", std::nullopt},
      {R"({"command": "echo", "args": {"text": "hi"}})", std::nullopt},
      {R"(["echo", {"text": "hi"}])", std::nullopt},
      {R"("echo")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = CallMessage::read(c.message);
    ASSERT_TRUE(message) << c.message;
    std::optional<Outcome> outcome;
    // The return value says whether the message named a command. When it is false the callback
    // must not have run, so `outcome` stays empty.
    const bool named = dispatch_call(table, ctx, lane, *message, [&](Outcome o) { outcome = std::move(o); });
    EXPECT_EQ(named, c.answer.has_value()) << c.message;
    EXPECT_EQ(call_name(*message).has_value(), c.answer.has_value()) << c.message;
    if (!c.answer) {
      EXPECT_FALSE(outcome) << c.message;
      continue;
    }
    ASSERT_TRUE(outcome) << c.message;
    EXPECT_FALSE(outcome->refused) << outcome->refusal;
    EXPECT_EQ(outcome->answer, *c.answer) << c.message;
  }
  // Two of the six messages name `echo`, and the other four must not reach it.
  EXPECT_EQ(at_once_runs, 2);
}

// An exception counts as an answer, not as a refusal, and its text has to survive into the `error`
// member.
TEST_F(DispatcherTest, ThrowingCommandStillAnswers) {
  auto outcome = run("explode", "{}");
  EXPECT_FALSE(outcome.refused);
  EXPECT_NE(outcome.answer.value("error", "").find("boom"), std::string::npos);
}

TEST_F(DispatcherTest, TasksRunSideBySide) {
  // A count left at 12 by an earlier run would let every task finish at once without meeting the
  // others.
  arrived = 0;
  std::vector<std::future<Outcome>> answers;
  std::vector<std::shared_ptr<std::promise<Outcome>>> promises;
  // All twelve calls are sent before any is waited for; waiting inside this loop would stall on
  // the first task, which needs the rest to arrive. Each callback shares ownership of its promise,
  // which must outlive the loop pass that made it.
  for (int i = 0; i < kMeetingTasks; ++i) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    answers.push_back(promise->get_future());
    dispatch(table, ctx, lane, "meet", *parse_json_text("{}"),
             [promise](Outcome o) { promise->set_value(std::move(o)); });
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().answer, kMeetingTasks);
  }
}

}  // namespace
}  // namespace launcher
