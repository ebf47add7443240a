#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace launcher {

// Which steps of a count from 1 to total reach the page: the first and the
// last always, the others no more often than once per interval, so a long
// list of quick steps does not flood the page with events.
class ProgressPacer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // An empty clock reads the steady clock.
  ProgressPacer(std::uint64_t total, std::chrono::steady_clock::duration interval, Clock clock);

  // Reads the clock once per call; steps are given in order.
  bool due(std::uint64_t step);

 private:
  std::uint64_t total_;
  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace launcher
