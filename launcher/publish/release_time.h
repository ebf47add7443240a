#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace launcher::publish {

// An RFC 3339 time ("2027-01-31T12:00:00Z", "2027-01-31T15:00:00+03:00",
// fractions of a second allowed); nothing for any other text.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

}  // namespace launcher::publish
