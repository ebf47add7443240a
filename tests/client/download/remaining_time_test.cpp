// The estimate of a download's time left.

#include "launcher/client/remaining_time.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(RemainingTime, WaitsForTwoSecondsThenUsesTheLastFiveSecondsSpeed) {
  RemainingTime estimate;
  const auto start = SteadyClock::now();
  EXPECT_EQ(estimate.seconds_left(1000), std::nullopt);
  // 1 MB/s for the first six seconds.
  for (int tenth = 0; tenth <= 60; ++tenth) {
    estimate.observe(start + tenth * 100ms, static_cast<std::uint64_t>(tenth) * 100'000);
    if (tenth < 20) {
      EXPECT_EQ(estimate.seconds_left(1000), std::nullopt) << tenth;
    }
  }
  ASSERT_TRUE(estimate.seconds_left(3'000'000).has_value());
  EXPECT_NEAR(*estimate.seconds_left(3'000'000), 3.0, 0.01);
  // Then 4 MB/s: five seconds later only the new speed counts.
  for (int tenth = 1; tenth <= 50; ++tenth) {
    estimate.observe(start + 6s + tenth * 100ms, 6'000'000 + static_cast<std::uint64_t>(tenth) * 400'000);
  }
  EXPECT_NEAR(*estimate.seconds_left(8'000'000), 2.0, 0.05);
  // A stall leaves no speed to divide by.
  RemainingTime stalled;
  stalled.observe(start, 500);
  stalled.observe(start + 3s, 500);
  EXPECT_EQ(stalled.seconds_left(1000), std::nullopt);
}

}  // namespace
}  // namespace launcher
