#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

}  // namespace launcher
