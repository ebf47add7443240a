#include "launcher/client/transfer_pacing.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "launcher/client/transfer_control.h"

namespace launcher {

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void Throttle::body_begins() {
  if (flowing_++ == 0) {
    window_bytes_ = 0;
    window_start_ = SteadyClock::now();
  }
}

void Throttle::body_ends() {
  if (flowing_ > 0) --flowing_;
}

asio::awaitable<void> Throttle::after_piece(std::uint64_t length) {
  const std::uint64_t limit = SpeedLimit.load();
  if (limit == 0) {
    window_bytes_ = 0;
    window_start_ = SteadyClock::now();
    co_return;
  }
  window_bytes_ += length;
  const double elapsed = seconds_between(window_start_, SteadyClock::now());
  const auto rate = static_cast<double>(limit);
  const auto written = static_cast<double>(window_bytes_);
  if (written > elapsed * rate) {
    const double wait = written / rate - elapsed;
    if (wait > 0.001) {
      asio::steady_timer timer(co_await asio::this_coro::executor,
                               std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait)));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (seconds_between(window_start_, SteadyClock::now()) >= 1.0) {
    window_bytes_ = 0;
    window_start_ = SteadyClock::now();
  }
}

}  // namespace launcher
