/*
 * Carries large texts in pieces both ways. MessageParts::add reads a part's header, appends its
 * text to the call's entry and hands the whole text over with the last part; fail turns an entry
 * into a remembered failure. AnswerParts::reply_text cuts a long answer and holds what take later
 * gives out by id and index. Both classes keep their state between calls without a lock of their
 * own.
 */
#include "launcher/app/message_parts.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace launcher {

namespace {

constexpr std::size_t kMaxCallName = 64;

// The views point into the part being read, so a header must not outlive it.
struct PartHeader {
  std::string_view call;
  std::size_t index = 0;
  std::size_t count = 0;
  std::string_view text;
};

template <class Number>
bool read_number(std::string_view digits, Number& out) {
  if (digits.empty()) return false;
  // The whole text must be the number: "12x" stops early and a value too big for the type reports
  // an error, and both are refused.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc() && end == digits.data() + digits.size();
}

std::optional<PartHeader> read_header(std::string_view part) {
  const auto line_end = part.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = part.substr(0, line_end);
  const auto first = line.find(' ');
  // Without a first space this stays npos, so the one check below covers both missing spaces.
  const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  PartHeader header{.call = line.substr(0, first), .text = part.substr(line_end + 1)};
  if (header.call.empty() || header.call.size() > kMaxCallName) return std::nullopt;
  // For "7 0 3\nabc" the call is "7", the index 0, the count 3 and the text "abc". Requiring index
  // < count also refuses a count of 0 and keeps index + 1 in add from overflowing.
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
    // Only part 0 may open an entry, so stray parts of a call already finished or dropped cannot
    // start a new one.
    if (header->index != 0) return failure("the call's first parts never arrived");
    if (calls_.size() >= kMaxPendingCalls) return failure("too many calls are being sent at once");
    found = calls_.emplace(call, Pending{.count = header->count}).first;
  }
  Pending& pending = found->second;
  // Checked before the order, because next stops advancing once a call has failed and later parts
  // must still get the first reason.
  if (pending.failure) return fail(call, pending, *pending.failure, last);
  if (header->index != pending.next || header->count != pending.count) {
    return fail(call, pending, "the call's parts arrived out of order", last);
  }
  // Subtracting cannot wrap, since pending_bytes_ never passes the maximum, whereas adding the
  // sizes could.
  if (header->text.size() > max_pending_bytes_ - pending_bytes_) {
    return fail(call, pending,
                "the call is too large: its text passes " + std::to_string(max_pending_bytes_ >> 20) + " MiB", last);
  }
  pending.text.append(header->text);
  pending_bytes_ += header->text.size();
  ++pending.next;
  if (!last) return std::optional<std::string>();
  // The size must be taken off before the move empties the text.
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
  // The entry goes with its last part, which frees its place among the pending calls. pending
  // dangles from here on, but why is a separate copy.
  if (last) calls_.erase(call);
  return failure(std::move(why));
}

void MessageParts::clear() {
  calls_.clear();
  pending_bytes_ = 0;
}

namespace {

// Where a part that may run to `limit` ends: never inside a UTF-8 sequence.
std::size_t part_end(std::string_view text, std::size_t start, std::size_t limit) {
  // Example: with start 0 and limit 4, "abcé" has the second byte of "é" at 4, so the end backs up
  // to 3 and "é" opens the next part. The result is always past start, which lets the caller's
  // loop finish.
  std::size_t end = std::min(start + limit, text.size());
  if (end == text.size()) return end;
  std::size_t at = end;
  // Back up over continuation bytes (10xxxxxx) to the start of the sequence.
  while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at > start ? at : end;  // not UTF-8 at all: cut where the limit falls
}

}  // namespace

std::string AnswerParts::reply_text(std::string answer) {
  if (answer.size() <= kPartBytes) return answer;
  Held held{.id = next_id_++};
  for (std::size_t start = 0; start < answer.size();) {
    const std::size_t end = part_end(answer, start, kPartBytes);
    held.parts.emplace_back(answer.substr(start, end - start));
    start = end;
  }
  // Part 0 leaves with the reply, so it is not counted. An answer that gets here has at least two
  // parts, so left starts at 1 or more.
  held.left = held.parts.size() - 1;
  std::string reply = std::string(1, kMark) + std::to_string(held.id) + " " + std::to_string(held.parts.size()) + "\n" +
                      std::move(*held.parts.front());
  // Moving the string out leaves the optional engaged; the reset is what makes take refuse index
  // 0.
  held.parts.front().reset();
  if (held_.size() == kMaxHeld) held_.pop_front();
  held_.push_back(std::move(held));
  return reply;
}

Result<std::string> AnswerParts::take(std::string_view request) {
  const auto space = request.find(' ');
  std::uint64_t id = 0;
  std::size_t index = 0;
  if (space == std::string_view::npos || !read_number(request.substr(0, space), id) ||
      !read_number(request.substr(space + 1), index)) {
    return failure("an answer part is asked for by its answer and index");
  }
  const auto held = std::find_if(held_.begin(), held_.end(), [id](const Held& each) { return each.id == id; });
  if (held == held_.end() || index >= held->parts.size()) return failure("the answer part is no longer held");
  std::optional<std::string>& slot = held->parts[index];
  if (!slot) return failure("the answer part is no longer held");
  std::string part = std::move(*slot);
  slot.reset();
  // Erasing the answer invalidates slot, which is why the part was moved out first.
  if (--held->left == 0) held_.erase(held);
  return part;
}

// next_id_ runs on, so a late request for a dropped answer cannot match a newer one.
void AnswerParts::clear() { held_.clear(); }

}  // namespace launcher
