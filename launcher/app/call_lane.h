#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "launcher/app/dispatcher.h"
#include "launcher/app/host.h"
#include "launcher/app/thread_annotations.h"

namespace launcher {

// The calls of one caller (the window's page, the headless host's input) in
// the order they were made. Each call starts only once the at-once and
// blocking calls before it have answered, so it sees what they did, and
// those answers leave in call order. An at-once call with nothing before it
// runs at once on the calling thread; blocking work runs on the blocking
// pool. Task calls start in order but answer whenever they end.
class CallLane {
 public:
  // Takes the rest of the lane's work back to the caller's side after a
  // blocking call: the window posts it to its main loop, so answers and the
  // at-once calls queued behind stay on the GTK thread. Left empty, it goes
  // on on the pool thread that finished the call.
  using ToCaller = std::function<void(std::function<void()> rest)>;

  explicit CallLane(ToCaller to_caller = {});

  void submit(Context& ctx, BoundCall call, Reply reply);
  // A call answered already (a refusal), released in its turn.
  void submit_answer(Outcome outcome, Reply reply);

 private:
  struct Slot {
    Context* ctx = nullptr;
    std::optional<BoundCall> call;  // nothing: answered already
    Outcome answer;
    Reply reply;
  };
  struct State {
    Mutex mutex;
    // Set from a call's start until the lane is empty again.
    bool busy GUARDED_BY(mutex) = false;
    std::deque<Slot> waiting GUARDED_BY(mutex);
    ToCaller to_caller;
  };

  void enter(Slot slot);
  static void run_from(const std::shared_ptr<State>& state, Slot slot);
  static std::optional<Slot> next(State& state) EXCLUDES(state.mutex);

  // Shared with the pool jobs, which may end after the lane's owner.
  std::shared_ptr<State> state_;
};

}  // namespace launcher
