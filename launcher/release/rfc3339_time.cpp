/*
 * Reads a date-time in two stages: the date and time at fixed positions, then the optional
 * fraction and the required zone with a position that moves along the text. Digits are checked
 * before separators and ranges, so no number is used before it is known to exist. The result is
 * the written time less its zone offset, which makes it UTC.
 */
#include "launcher/release/rfc3339_time.h"

#include <cstddef>

namespace launcher {

namespace {

// The number written by count digits at position, or nothing when any of
// them is not a digit.
std::optional<int> digits_at(std::string_view text, std::size_t position, std::size_t count) {
  // Tested before any indexing, so a text that ends early gives nothing: the seconds at 17 need at
  // least 19 characters.
  if (position + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool char_at(std::string_view text, std::size_t position, std::string_view allowed) {
  return position < text.size() && allowed.find(text[position]) != std::string_view::npos;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_rfc3339_time(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!char_at(text, 4, "-") || !char_at(text, 7, "-") || !char_at(text, 10, "Tt") || !char_at(text, 13, ":") ||
      !char_at(text, 16, ":")) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // The calendar check knows month lengths and leap years: 2027-02-29 is refused, 2028-02-29
  // passes. Second 60 fails here, which is what turns a leap second away.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t position = 19;
  if (char_at(text, position, ".")) {
    const std::size_t first = ++position;
    while (char_at(text, position, "0123456789")) ++position;
    // A point needs at least one digit after it, so "12:00:00.Z" is refused.
    if (position == first) return std::nullopt;
  }
  seconds offset{0};
  if (char_at(text, position, "Zz")) {
    ++position;
  } else if (char_at(text, position, "+-")) {
    const bool behind = text[position] == '-';
    const auto offset_hours = digits_at(text, position + 1, 2);
    const auto offset_minutes = digits_at(text, position + 4, 2);
    if (!offset_hours || !char_at(text, position + 3, ":") || !offset_minutes || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = hours{*offset_hours} + minutes{*offset_minutes};
    if (behind) offset = -offset;
    position += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone, even a space, refuses the whole text.
  if (position != text.size()) return std::nullopt;
  // A zone ahead of UTC is subtracted: 15:00:00+03:00 gives 12:00:00 UTC, and 22:00:00-03:00 gives
  // 01:00:00 the next day.
  return sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
}

}  // namespace launcher
