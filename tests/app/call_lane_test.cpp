// The order of a caller's calls: at-once and blocking calls answer in call
// order and each sees what the calls before it did; blocking work never runs
// on the calling thread.

#include "launcher/app/call_lane.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/app/command_table.h"
#include "launcher/app/runtime.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

// What the commands did, in the order they did it.
struct Run {
  std::string name;
  std::thread::id thread;
};
std::mutex runs_mutex;
std::vector<Run> runs;
// "hold" waits for the test to open this gate, so the calls behind it queue up.
std::shared_future<void> gate;

Json names_so_far() {
  Json names = Json::array();
  for (const auto& run : runs) names.push_back(run.name);
  return names;
}

// Answers the names of the runs before this one, then adds its own.
Json record(const std::string& name) {
  std::lock_guard lock(runs_mutex);
  Json before = names_so_far();
  runs.push_back({name, std::this_thread::get_id()});
  return before;
}

Json hold(const NoArgs&, Context&) {
  gate.wait();
  return record("hold");
}
Json note(const NoArgs&, Context&) { return record("note"); }
Json write(const NoArgs&, Context&) { return record("write"); }
// Only looks: later calls may run before or after it.
asio::awaitable<Json> look(NoArgs, Context&) {
  std::lock_guard lock(runs_mutex);
  co_return names_so_far();
}

CommandTable test_table() {
  CommandTable table;
  table.add_blocking("hold", &hold);
  table.add_blocking("write", &write);
  table.add_at_once("note", &note);
  table.add_task("look", &look);
  return table;
}

struct Answer {
  std::size_t index;
  Outcome outcome;
  std::thread::id thread;
};

struct CallLaneTest : testing::Test {
  Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  Host host;
  Config config;
  Context ctx{.runtime = runtime, .host = host, .config = config};
  CommandTable table = test_table();

  std::promise<void> opener;
  std::mutex answers_mutex;
  std::vector<Answer> answers;  // in the order they arrived
  std::vector<std::future<void>> answered;

  bool gate_open = false;

  void SetUp() override { reset(); }
  // A failed check must not leave a pool thread waiting at the gate.
  void TearDown() override { open_gate(); }

  void reset() {
    runs.clear();
    answers.clear();
    answered.clear();
    opener = std::promise<void>();
    gate = opener.get_future().share();
    gate_open = false;
  }

  void open_gate() {
    if (gate_open) return;
    gate_open = true;
    opener.set_value();
  }

  void call(CallLane& lane, const std::string& name) {
    auto done = std::make_shared<std::promise<void>>();
    answered.push_back(done->get_future());
    const std::size_t index = answered.size() - 1;
    dispatch(table, ctx, lane, name, ParsedJson{.value = Json::object()}, [this, index, done](Outcome outcome) {
      {
        std::lock_guard lock(answers_mutex);
        answers.push_back({index, std::move(outcome), std::this_thread::get_id()});
      }
      done->set_value();
    });
  }

  std::size_t answers_so_far() {
    std::lock_guard lock(answers_mutex);
    return answers.size();
  }

  const Answer& answer_of(std::size_t index) {
    for (const auto& answer : answers) {
      if (answer.index == index) return answer;
    }
    throw std::logic_error("no answer");
  }
};

TEST_F(CallLaneTest, AnswersInCallOrderAndEachCallSeesTheOnesBefore) {
  struct Case {
    std::vector<std::string> calls;
  } cases[] = {
      {{"hold", "note", "note"}},  // at-once calls wait behind blocking work
      {{"note", "hold", "note", "write", "note"}},
      {{"hold", "write", "write"}},   // blocking calls run one after another
      {{"hold", "missing", "note"}},  // a refusal waits its turn
      {{"hold", "look", "note"}},     // a task starts after the calls before it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.calls));
    reset();
    CallLane lane;
    std::size_t before_hold = 0;
    for (const auto& name : c.calls) {
      if (name == "hold") break;
      ++before_hold;
    }
    for (const auto& name : c.calls) call(lane, name);
    // Nothing behind the closed gate has answered.
    EXPECT_EQ(answers_so_far(), before_hold);
    open_gate();
    for (auto& done : answered) done.get();

    std::vector<std::size_t> order;
    for (const auto& answer : answers) {
      if (c.calls[answer.index] != "look") order.push_back(answer.index);
    }
    ASSERT_TRUE(std::is_sorted(order.begin(), order.end())) << testing::PrintToString(order);
    Json done_before = Json::array();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const std::string& name = c.calls[i];
      const Outcome& outcome = answer_of(i).outcome;
      if (name == "missing") {
        EXPECT_TRUE(outcome.refused);
        continue;
      }
      if (name == "look") {
        // Later calls may run before the task's body; the earlier ones did.
        ASSERT_GE(outcome.answer.size(), done_before.size());
        EXPECT_EQ(Json(std::vector<Json>(outcome.answer.begin(), outcome.answer.begin() + done_before.size())),
                  done_before);
        continue;
      }
      EXPECT_EQ(outcome.answer, done_before) << name << " #" << i;
      done_before.push_back(name);
    }
  }
}

// A stand-in for the window's main loop: jobs posted from other threads run
// when the test thread drains them.
struct Loop {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> jobs;

  CallLane::ToCaller poster() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
      posted.notify_one();
    };
  }
  // False when nothing was posted for far longer than the work takes.
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::unique_lock lock(mutex);
      if (!posted.wait_for(lock, std::chrono::seconds(30), [this] { return !jobs.empty(); })) return false;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
    }
    return true;
  }
};

TEST_F(CallLaneTest, BlockingWorkLeavesTheCallingThread) {
  for (const bool with_loop : {false, true}) {
    SCOPED_TRACE(with_loop ? "answers posted back to the caller" : "answers on the pool");
    reset();
    Loop loop;
    CallLane lane(with_loop ? loop.poster() : CallLane::ToCaller());
    const auto caller = std::this_thread::get_id();
    call(lane, "hold");
    call(lane, "note");
    open_gate();
    if (with_loop) {
      ASSERT_TRUE(loop.run_until([this] { return answers_so_far() == 2; }));
    }
    for (auto& done : answered) done.get();

    std::lock_guard lock(runs_mutex);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].thread, caller);  // hold
    if (with_loop) {
      // Back on the caller's loop: the at-once call queued behind, and both answers.
      EXPECT_EQ(runs[1].thread, caller);
      EXPECT_EQ(answer_of(0).thread, caller);
      EXPECT_EQ(answer_of(1).thread, caller);
    }
  }
}

// Through the headless host: deleting a large folder, then saving and reading
// the settings; the reads answer after the writes and see them.
TEST(HeadlessCallOrder, AnswersLeaveInTheOrderTheCallsCameIn) {
  test::TempDir config;
  test::TempDir game;
  for (int i = 0; i < 3000; ++i) test::write_file(game / "Cache" / ("f" + std::to_string(i)), "x");
  test::HeadlessProcess host{{.config_home = config.path()}};
  ASSERT_EQ(host.call("save_settings", {{"gamePath", game.path().string()}})["answer"], true);

  const std::vector<int> ids = {
      host.start_call("delete_game_folder", {{"folderName", "Cache"}}),
      host.start_call("save_settings", {{"downloadSpeedLimit", 4096}}),
      host.start_call("get_settings"),
      host.start_call("get_launcher_version"),
  };
  std::vector<Json> lines;
  while (lines.size() < ids.size()) {
    auto line = host.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value());
    if (line->contains("id")) lines.push_back(*line);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(lines[i]["id"], ids[i]) << lines[i].dump();
  EXPECT_EQ(lines[0]["answer"], Json({{"success", true}}));
  EXPECT_EQ(lines[2]["answer"]["download_speed_limit"], 4096);
  EXPECT_FALSE(std::filesystem::exists(game / "Cache"));
}

}  // namespace
}  // namespace launcher
