#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/app/host.h"

namespace launcher {

namespace detail {

// Completes a picker wait exactly once, on the waiter's own executor, no
// matter which thread the host answers on, even inside pick_folder itself.
// A host that drops its callback unanswered counts as a cancel.
template <class Handler>
class PickCompletion {
 public:
  explicit PickCompletion(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}
  PickCompletion(const PickCompletion&) = delete;
  PickCompletion& operator=(const PickCompletion&) = delete;
  ~PickCompletion() { complete(std::nullopt); }

  void complete(std::optional<std::string> folder) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(*handler), folder = std::move(folder)]() mutable {
      std::move(handler)(std::move(folder));
    });
    work_.reset();
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

}  // namespace detail

// Shows the host's folder picker and completes with the chosen folder, or
// nothing when the player cancelled. No thread waits meanwhile.
// The title is copied when the picker opens.
template <class Token>
auto async_pick_folder(const Host& host, std::string_view title, Token&& token) {
  return asio::async_initiate<Token, void(std::optional<std::string>)>(
      [&host](auto handler, std::string_view title) {
        using Handler = decltype(handler);
        auto completion = std::make_shared<detail::PickCompletion<Handler>>(std::move(handler));
        // A host without a picker, or one that fails to show it, cancels.
        if (!host.pick_folder) return completion->complete(std::nullopt);
        try {
          host.pick_folder(std::string(title), [completion](std::optional<std::string> folder) {
            completion->complete(std::move(folder));
          });
        } catch (...) {
          completion->complete(std::nullopt);
        }
      },
      token, title);
}

}  // namespace launcher
