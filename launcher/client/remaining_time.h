#pragma once

// How long a download has left: the bytes still to come over the speed of
// the last few seconds, so one slow moment neither freezes nor swings it.

#include <cstdint>
#include <deque>
#include <optional>

#include "launcher/client/transfer_pacing.h"

namespace launcher {

class RemainingTime {
 public:
  // The bytes received so far, at a moment; call as progress is reported.
  void observe(SteadyClock::time_point now, std::uint64_t received);
  // Nothing until the speed has been seen for long enough to mean something.
  std::optional<double> seconds_left(std::uint64_t remaining) const;

 private:
  struct Sample {
    SteadyClock::time_point at;
    std::uint64_t received;
  };
  std::deque<Sample> samples_;
  std::optional<SteadyClock::time_point> first_;
};

}  // namespace launcher
