#pragma once

// When a download that the network broke is tried again: soon at first,
// then less and less often, as the server asks, and not for ever.

#include <chrono>
#include <optional>

#include "launcher/app/host.h"
#include "launcher/client/transfer_pacing.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

using Milliseconds = std::chrono::milliseconds;

struct RetryTiming {
  Milliseconds first_wait{1'000};
  Milliseconds longest_wait{30'000};
  Milliseconds give_up_after{300'000};  // of failing without a byte coming through

  // The real times, or the tests' scaled ones.
  static RetryTiming of(const Config& config);
};

// Statuses that say "later" rather than "no": a timeout, too many requests,
// and the server or a gateway failing for now.
bool is_transient_status(long status);

// The wait a 429 or 503 asks for in Retry-After: seconds or an HTTP date.
std::optional<Milliseconds> retry_after(const webapi::Head& head,
                                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The backoff of one file: the wait doubles from the first to the longest
// (or is what the server asks, when that is longer), and the file is given up once it has failed for give_up_after with
// no byte written. Bytes coming through start both over.
class RetryBackoff {
 public:
  explicit RetryBackoff(RetryTiming timing) : timing_(timing) {}

  void bytes_came() {
    failing_since_.reset();
    next_wait_ = timing_.first_wait;
  }
  // The wait before the next attempt; nothing when it is time to give up.
  std::optional<Milliseconds> after_failure(std::optional<Milliseconds> server_asks,
                                            SteadyClock::time_point now = SteadyClock::now());
  unsigned attempts() const { return attempts_; }

 private:
  RetryTiming timing_;
  Milliseconds next_wait_ = timing_.first_wait;
  std::optional<SteadyClock::time_point> failing_since_;
  unsigned attempts_ = 0;
};

}  // namespace launcher
