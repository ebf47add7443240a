#include "launcher/client/remaining_time.h"

namespace launcher {

namespace {

constexpr double kWindowSeconds = 5.0;
constexpr double kFirstEstimateAfter = 2.0;

}  // namespace

void RemainingTime::observe(SteadyClock::time_point now, std::uint64_t received) {
  if (!first_) first_ = now;
  // A file that started over counts from its new start.
  if (!samples_.empty() && received < samples_.back().received) samples_.clear();
  samples_.push_back(Sample{.at = now, .received = received});
  // Keep one sample at or before the window's edge, so the window is full.
  while (samples_.size() > 2 && seconds_between(samples_[1].at, now) >= kWindowSeconds) samples_.pop_front();
}

std::optional<double> RemainingTime::seconds_left(std::uint64_t remaining) const {
  if (!first_ || samples_.size() < 2) return std::nullopt;
  const Sample& last = samples_.back();
  if (seconds_between(*first_, last.at) < kFirstEstimateAfter) return std::nullopt;
  const Sample& oldest = samples_.front();
  const double seconds = seconds_between(oldest.at, last.at);
  if (seconds <= 0) return std::nullopt;
  const double speed = static_cast<double>(last.received - oldest.received) / seconds;
  if (speed <= 0) return std::nullopt;
  return static_cast<double>(remaining) / speed;
}

}  // namespace launcher
