#include "launcher/app/message_parts.h"

#include <charconv>
#include <utility>

namespace launcher {

namespace {

constexpr std::size_t kMaxCallName = 64;

struct PartHeader {
  std::string_view call;
  std::size_t index = 0;
  std::size_t count = 0;
  std::string_view text;
};

bool read_number(std::string_view digits, std::size_t& out) {
  if (digits.empty()) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc() && end == digits.data() + digits.size();
}

std::optional<PartHeader> read_header(std::string_view part) {
  const auto line_end = part.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = part.substr(0, line_end);
  const auto first = line.find(' ');
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  PartHeader header{.call = line.substr(0, first), .text = part.substr(line_end + 1)};
  if (header.call.empty() || header.call.size() > kMaxCallName) return std::nullopt;
  if (!read_number(line.substr(first + 1, second - first - 1), header.index) ||
      !read_number(line.substr(second + 1), header.count) || header.index >= header.count) {
    return std::nullopt;
  }
  return header;
}

}  // namespace

Result<std::optional<std::string>> MessageParts::add(std::string_view part) {
  const auto header = read_header(part);
  if (!header) return failure("a call part needs its call, index and count");
  const std::string call(header->call);
  const bool last = header->index + 1 == header->count;

  auto found = calls_.find(call);
  if (found == calls_.end()) {
    if (header->index != 0) return failure("the call's first parts never arrived");
    if (calls_.size() >= kMaxPendingCalls) return failure("too many calls are being sent at once");
    found = calls_.emplace(call, Pending{.count = header->count}).first;
  }
  Pending& pending = found->second;
  if (pending.failure) return fail(call, pending, *pending.failure, last);
  if (header->index != pending.next || header->count != pending.count) {
    return fail(call, pending, "the call's parts arrived out of order", last);
  }
  if (header->text.size() > max_pending_bytes_ - pending_bytes_) {
    return fail(call, pending,
                "the call is too large: its text passes " + std::to_string(max_pending_bytes_ >> 20) + " MiB", last);
  }
  pending.text.append(header->text);
  pending_bytes_ += header->text.size();
  ++pending.next;
  if (!last) return std::optional<std::string>();
  pending_bytes_ -= pending.text.size();
  std::string whole = std::move(pending.text);
  calls_.erase(found);
  return std::optional<std::string>(std::move(whole));
}

Result<std::optional<std::string>> MessageParts::fail(const std::string& call, Pending& pending, std::string why,
                                                      bool last) {
  if (!pending.failure) {
    // What came so far is of no use any more.
    pending_bytes_ -= pending.text.size();
    pending.text = std::string();
    pending.failure = why;
  }
  if (last) calls_.erase(call);
  return failure(std::move(why));
}

void MessageParts::clear() {
  calls_.clear();
  pending_bytes_ = 0;
}

}  // namespace launcher
