#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace launcher {

// The moment an RFC 3339 date-time names ("2027-01-31T12:00:00Z",
// "2027-01-31T15:00:00.5+03:00"), fractions of a second dropped; nothing for
// any other text, an impossible date or time, or a leap second.
std::optional<std::chrono::sys_seconds> parse_rfc3339_time(std::string_view text);

}  // namespace launcher
