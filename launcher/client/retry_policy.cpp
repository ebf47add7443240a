/*
 * Sorts failed requests into those worth repeating and works out how long to wait. The Retry-After
 * value parsed here is one input to RetryBackoff, which weighs it against its own doubling wait.
 * Nothing sleeps here: the caller waits out the returned time and must report arriving bytes
 * through bytes_came(), or the give-up clock runs on from the first failure.
 */
#include "launcher/client/retry_policy.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>

namespace launcher {

RetryTiming RetryTiming::of(const Config& config) {
  if (config.retry_unit_ms == 0) return {};
  const Milliseconds unit{config.retry_unit_ms};
  // A unit of 10 ms gives waits from 10 ms to 300 ms and gives up after 3 s.
  return {.first_wait = unit, .longest_wait = unit * 30, .give_up_after = unit * 300};
}

bool is_transient_status(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<Milliseconds> retry_after(const webapi::Head& head, std::chrono::system_clock::time_point now) {
  const auto value = head.header("retry-after");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  if (ec == std::errc() && end == value->data() + value->size()) {
    // Capped at a day before the multiplication, so a huge number cannot overflow.
    return Milliseconds(std::min<std::uint64_t>(seconds, 86'400) * 1000);
  }
  // "Sun, 06 Nov 1994 08:49:37 GMT", the one date form servers send.
  std::tm parts{};
  const char* parsed = strptime(value->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (parsed == nullptr || *parsed != '\0') return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(timegm(&parts));
  if (at <= now) return Milliseconds(0);
  return std::min(std::chrono::duration_cast<Milliseconds>(at - now), Milliseconds(86'400'000));
}

std::optional<Milliseconds> RetryBackoff::after_failure(std::optional<Milliseconds> server_asks,
                                                        SteadyClock::time_point now) {
  if (!failing_since_) failing_since_ = now;
  // A server may ask for longer than our backoff, never for less: one that
  // says "Retry-After: 0" to every request must not be hammered.
  const Milliseconds wait = std::max(next_wait_, server_asks.value_or(Milliseconds(0)));
  const auto failing_for = std::chrono::duration_cast<Milliseconds>(now - *failing_since_);
  // The coming wait counts too. With the default times and attempts that fail at once, waits of 1,
  // 2, 4, 8, 16 and then 30 s reach 271 s; another 30 would pass 300, so the 14th failure gives
  // up.
  if (failing_for + wait > timing_.give_up_after) return std::nullopt;
  next_wait_ = std::min(next_wait_ * 2, timing_.longest_wait);
  ++attempts_;
  return wait;
}

}  // namespace launcher
