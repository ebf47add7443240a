#pragma once

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <optional>
#include <utility>

#include "launcher/app/thread_annotations.h"

namespace launcher::detail {

// Completes a wait on the host exactly once, on the waiter's own executor,
// no matter which thread the host answers on, even inside the call that
// started it. A host that drops its callback unanswered completes with
// Value{} (a cancelled picker, an unopened URL).
template <class Handler, class Value>
class HostCompletion {
 public:
  explicit HostCompletion(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}
  HostCompletion(const HostCompletion&) = delete;
  HostCompletion& operator=(const HostCompletion&) = delete;
  ~HostCompletion() { complete(Value{}); }

  void complete(Value value) {
    std::optional<Handler> handler;
    {
      MutexLock lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(*handler), value = std::move(value)]() mutable {
      std::move(handler)(std::move(value));
    });
    work_.reset();
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  Mutex mutex_;
  std::optional<Handler> handler_ GUARDED_BY(mutex_);
};

}  // namespace launcher::detail
