#include "launcher/webapi/partial_content.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace launcher::http {

namespace {

// "bytes 1000-1999/2000" gives 1000; nothing when the value names no start.
std::optional<std::uint64_t> content_range_start(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  value = value.substr(0, value.find('-'));
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint64_t start = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), start);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return start;
}

}  // namespace

bool is_unasked_part(const Head& head, std::uint64_t range_from) {
  if (head.status != 206) return false;
  const auto range = head.header("content-range");
  return range_from == 0 || !range || content_range_start(*range) != range_from;
}

bool carries_whole_file(const Head& head) {
  return head.status >= 200 && head.status <= 299 && !is_unasked_part(head, 0);
}

}  // namespace launcher::http
