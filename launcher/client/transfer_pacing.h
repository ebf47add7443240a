#pragma once

// What both downloads do between pieces: the speed limit in one-second
// windows and the clock for progress events.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

namespace launcher {

using SteadyClock = std::chrono::steady_clock;

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to);

// Waits before a retry in short steps, so a pause (when pausable) ends the
// wait at once; false when the transfer is to stop.
asio::awaitable<bool> wait_to_retry(SteadyClock::duration wait, bool pausable);

// Reads SpeedLimit afresh after every piece, so a change applies from the
// next piece; sleeps on the runtime's timer, never for 1 ms or less. One
// throttle may pace several bodies at once: the limit holds for their sum.
// Not thread-safe: the bodies it paces share one executor.
class Throttle {
 public:
  Throttle() : window_start_(SteadyClock::now()) {}
  // The window counts from where a body begins, not from the request; a
  // body joining others that flow already joins their window.
  void body_begins();
  void body_ends();
  asio::awaitable<void> after_piece(std::uint64_t length);

 private:
  std::uint64_t window_bytes_ = 0;
  SteadyClock::time_point window_start_;
  unsigned flowing_ = 0;
};

}  // namespace launcher
