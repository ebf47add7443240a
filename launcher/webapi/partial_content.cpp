/*
 * Decides from status and Content-Range whether a response is the part or the whole file that was
 * asked for. The header parsers share one strict number reader, so malformed values end as
 * "nothing" or 0 and count as no proof.
 */
#include "launcher/webapi/partial_content.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace launcher::webapi {

namespace {

// The "+" is stripped by hand because from_chars refuses it. The whole text must be used up:
// "12a", "-1", an empty text and anything past 64 bits give nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes 1000-1999/2000" gives 1000; nothing when the value names no start.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  return parse_decimal(value.substr(0, value.find('-')));
}

}  // namespace

bool is_unasked_part(const Head& head, std::uint64_t range_from) {
  if (head.status != 206) return false;
  const auto range = head.header("content-range");
  // With range_from 1000, "bytes 1000-1999/2000" is accepted; another start, an unreadable one or
  // a missing header is not.
  return range_from == 0 || !range || content_range_start(*range) != range_from;
}

bool carries_whole_file(const Head& head) {
  return head.status >= 200 && head.status <= 299 && !is_unasked_part(head, 0);
}

std::uint64_t content_range_total(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return 0;
  }
  // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole value is read as the
  // number.
  return parse_decimal(value.substr(value.rfind('/') + 1)).value_or(0);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = parse_decimal(value.substr(0, dash));
  const auto last = parse_decimal(value.substr(dash + 1, slash - dash - 1));
  const auto total = parse_decimal(value.substr(slash + 1));
  // Last is inclusive and so must stay below total: 0-1999/2000 passes, 0-2000/2000 does not.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{.first = *first, .last = *last, .total = *total};
}

std::optional<std::uint64_t> content_length(std::string_view value) { return parse_decimal(value); }

}  // namespace launcher::webapi
