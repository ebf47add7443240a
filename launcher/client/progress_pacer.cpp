/*
 * Thins out progress steps by the time since the last one let through.
 */
#include "launcher/client/progress_pacer.h"

#include <utility>

namespace launcher {

ProgressPacer::ProgressPacer(std::uint64_t total, std::chrono::steady_clock::duration interval, Clock clock)
    : total_(total), interval_(interval), clock_(std::move(clock)) {}

bool ProgressPacer::due(std::uint64_t step) {
  const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  // A step held back leaves last_sent_ alone, so held steps cannot put off the next one.
  if (step != 1 && step != total_ && last_sent_ && now - *last_sent_ < interval_) return false;
  last_sent_ = now;
  return true;
}

}  // namespace launcher
