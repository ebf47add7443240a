#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/app/result.h"

namespace launcher {

// Puts a page call back together from the parts it was sent in. The page
// splits a big call's text because its web engine carries several messages
// of a megabyte far faster than one of many megabytes.
//
// A part is "<call> <index> <count>\n" followed by the next stretch of the
// call's text. Parts of one call come in order; parts of different calls
// may interleave. Memory stays bounded: the text of calls not yet complete
// never passes max_pending_bytes.
class MessageParts {
 public:
  static constexpr std::size_t kMaxPendingBytes = std::size_t{256} << 20;
  static constexpr std::size_t kMaxPendingCalls = 64;

  explicit MessageParts(std::size_t max_pending_bytes = kMaxPendingBytes) : max_pending_bytes_(max_pending_bytes) {}

  // The call's whole text once its last part is in, nothing while parts are
  // still due, or why the call cannot be put together. A failure met before
  // the last part is kept and answered again for that last part.
  Result<std::optional<std::string>> add(std::string_view part);

  // A new page: whatever the old one left half sent is dropped.
  void clear();

  std::size_t pending_bytes() const { return pending_bytes_; }

 private:
  struct Pending {
    std::size_t next = 0;
    std::size_t count = 0;
    std::string text;
    std::optional<std::string> failure;
  };

  Result<std::optional<std::string>> fail(const std::string& call, Pending& pending, std::string why, bool last);

  std::size_t max_pending_bytes_;
  std::size_t pending_bytes_ = 0;
  std::unordered_map<std::string, Pending> calls_;
};

// Holds a big answer for the page to take in parts, for the same reason
// calls come in parts. The first part goes with the call's own reply, after
// a header line no JSON text can start with:
//   "\x1e<answer> <count>\n" + part 0
// and the page asks for each other part with "<answer> <index>". A part is
// at most kPartBytes long and never cuts a UTF-8 sequence, because each part
// becomes a page string on its own.
class AnswerParts {
 public:
  static constexpr std::size_t kPartBytes = std::size_t{1} << 20;
  static constexpr char kMark = '\x1e';
  // Answers whose parts the page never took (a page that went away) are
  // dropped, oldest first, beyond this many.
  static constexpr std::size_t kMaxHeld = 16;

  // The reply text for the answer: the answer itself when it fits in one
  // part, otherwise the header and the first part, the rest held.
  std::string reply_text(std::string answer);

  // The part a page asks for; each part is given once.
  Result<std::string> take(std::string_view request);

  // A new page: answers the old one had not taken are dropped.
  void clear();

 private:
  struct Held {
    std::uint64_t id = 0;
    std::vector<std::optional<std::string>> parts;
    std::size_t left = 0;
  };

  std::uint64_t next_id_ = 1;
  std::deque<Held> held_;
};

}  // namespace launcher
