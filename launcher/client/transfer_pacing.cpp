/*
 * Paces downloads with coroutine timers, so a sleeping transfer holds no thread. Bodies announce
 * themselves with body_begins() and body_ends() and report their pieces to after_piece(), which
 * adds them to one shared window and sleeps when that window is ahead of the limit.
 */
#include "launcher/client/transfer_pacing.h"

#include <algorithm>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "launcher/client/transfer_control.h"

namespace launcher {

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

asio::awaitable<bool> wait_to_retry(SteadyClock::duration wait, bool pausable) {
  constexpr std::chrono::milliseconds kStep{50};
  const auto stopping = [pausable] { return pausable && PauseRequested.load(); };
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = SteadyClock::now() + wait;
  while (SteadyClock::now() < until) {
    if (stopping()) co_return false;
    timer.expires_after(std::min<SteadyClock::duration>(kStep, until - SteadyClock::now()));
    co_await timer.async_wait(asio::use_awaitable);
  }
  // Checked once more, for a pause raised during the last step or a wait of zero.
  co_return !stopping();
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
    // Restarting the window here keeps bytes written without a limit from counting against one set
    // later.
    window_bytes_ = 0;
    window_start_ = SteadyClock::now();
    co_return;
  }
  window_bytes_ += length;
  const double elapsed = seconds_between(window_start_, SteadyClock::now());
  const auto rate = static_cast<double>(limit);
  const auto written = static_cast<double>(window_bytes_);
  if (written > elapsed * rate) {
    // At 1000 bytes/s, 500 bytes written in 0.1 s wait another 0.4 s.
    const double wait = written / rate - elapsed;
    if (wait > 0.001) {
      asio::steady_timer timer(co_await asio::this_coro::executor,
                               std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(wait)));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  const auto now = SteadyClock::now();
  if (const double window = seconds_between(window_start_, now); window >= 1.0) {
    // Bytes other bodies still sleep for go into the next window; only time
    // left unused is forgotten, so an idle spell buys no burst.
    const auto allowed = static_cast<std::uint64_t>(window * rate);
    // After a 1 s window at 1000 bytes/s, 1500 counted bytes leave 500 to pay for in the next.
    window_bytes_ = window_bytes_ > allowed ? window_bytes_ - allowed : 0;
    window_start_ = now;
  }
}

}  // namespace launcher
