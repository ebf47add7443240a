/*
 * Runs one caller's calls in turn without a thread of its own: a call that finds the lane idle
 * starts at once, and run_from then drains what queued up behind it through next. A blocking call
 * leaves that loop. Its pool job does the work, and the continuation answers first and only then
 * enters run_from again with the next slot.
 */
#include "launcher/app/call_lane.h"

#include <asio/post.hpp>
#include <utility>

#include "launcher/app/runtime.h"

namespace launcher {

CallLane::CallLane(ToCaller to_caller) : state_(std::make_shared<State>()) { state_->to_caller = std::move(to_caller); }

void CallLane::submit(Context& ctx, BoundCall call, Reply reply) {
  enter(Slot{.ctx = &ctx, .call = std::move(call), .reply = std::move(reply)});
}

void CallLane::submit_answer(Outcome outcome, Reply reply) {
  enter(Slot{.answer = std::move(outcome), .reply = std::move(reply)});
}

void CallLane::enter(Slot slot) {
  {
    // Released before run_from, since next locks the same mutex. A call submitted from inside a
    // reply finds busy set and queues instead of nesting.
    MutexLock lock(state_->mutex);
    if (state_->busy) {
      state_->waiting.push_back(std::move(slot));
      return;
    }
    state_->busy = true;
  }
  run_from(state_, std::move(slot));
}

// Runs slot and the calls queued behind it, until one goes to the pool or
// none is left.
void CallLane::run_from(const std::shared_ptr<State>& state, Slot slot) {
  for (;;) {
    if (slot.call && slot.call->mode == RunMode::blocking) {
      // Taken before the post, whose other argument moves slot away.
      Context& ctx = *slot.ctx;
      asio::post(ctx.runtime.blocking_pool(), [state, slot = std::move(slot)]() mutable {
        Outcome answer = run_work(*slot.call, *slot.ctx);
        auto rest = [state, reply = std::move(slot.reply), answer = std::move(answer)]() mutable {
          reply(std::move(answer));
          if (auto following = next(*state)) run_from(state, std::move(*following));
        };
        if (state->to_caller) {
          state->to_caller(std::move(rest));
        } else {
          rest();
        }
      });
      return;
    }
    if (!slot.call) {
      slot.reply(std::move(slot.answer));
    } else if (slot.call->mode == RunMode::task) {
      start_task(*slot.call, *slot.ctx, std::move(slot.reply));
    } else {
      slot.reply(run_work(*slot.call, *slot.ctx));
    }
    auto following = next(*state);
    if (!following) return;
    slot = std::move(*following);
  }
}

std::optional<CallLane::Slot> CallLane::next(State& state) {
  MutexLock lock(state.mutex);
  if (state.waiting.empty()) {
    // Cleared under the lock that saw the queue empty, so a concurrent enter either queued before
    // this or starts its own run; no slot is stranded.
    state.busy = false;
    return std::nullopt;
  }
  Slot slot = std::move(state.waiting.front());
  state.waiting.pop_front();
  return slot;
}

}  // namespace launcher
