// The backoff between retries and the waits a server asks for.

#include "launcher/client/retry_policy.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using namespace std::chrono_literals;

TEST(RetryBackoff, DoublesToTheLongestWaitAndGivesUpAfterFailingLongEnough) {
  RetryBackoff backoff(RetryTiming{.first_wait = 1s, .longest_wait = 8s, .give_up_after = 60s});
  const auto start = SteadyClock::now();
  auto now = start;
  std::vector<long> waits;
  while (auto wait = backoff.after_failure(std::nullopt, now)) {
    waits.push_back(static_cast<long>(wait->count() / 1000));
    now += *wait;
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 8, 8, 8, 8, 8}));
  EXPECT_EQ(backoff.attempts(), waits.size());

  // Bytes coming through start the wait and the give-up time over.
  backoff.bytes_came();
  EXPECT_EQ(backoff.after_failure(std::nullopt, now), 1000ms);
  // A server may ask for longer than ours, never for less, and not past the give-up time.
  EXPECT_EQ(backoff.after_failure(20000ms, now), 20000ms);
  EXPECT_EQ(backoff.after_failure(0ms, now), 4000ms);
  EXPECT_EQ(backoff.after_failure(61000ms, now), std::nullopt);
}

TEST(RetryAfter, ReadsSecondsAndDates) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::optional<Milliseconds> wait;
  };
  for (const Case& c : std::vector<Case>{{"120", 120s},
                                         {"0", 0s},
                                         {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
                                         {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},
                                         {"-5", std::nullopt},
                                         {"soon", std::nullopt},
                                         {"12 s", std::nullopt}}) {
    webapi::Head head{.headers = {{"retry-after", c.value}}};
    EXPECT_EQ(retry_after(head, now), c.wait) << c.value;
  }
  EXPECT_EQ(retry_after(webapi::Head{}, now), std::nullopt);
}

TEST(TransientStatus, OnlyStatusesThatAskForLater) {
  for (long status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(is_transient_status(status)) << status;
  for (long status : {200, 206, 400, 401, 403, 404, 410, 416, 501, 505}) {
    EXPECT_FALSE(is_transient_status(status)) << status;
  }
}

}  // namespace
}  // namespace launcher
