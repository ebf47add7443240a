#pragma once

// A 206 carries part of a file only. It is ours to append where we asked
// for the bytes from `range_from` on ("Range: bytes=N-", sent only when N is
// above 0) and its Content-Range proves it starts exactly there. To a request
// sent without Range no 206 is the whole file, whatever it claims.

#include <cstdint>
#include <optional>
#include <string_view>

#include "launcher/webapi/http_client.h"

namespace launcher::webapi {

// True for a 206 that is not the part asked for (range_from 0: no Range sent).
bool is_unasked_part(const Head& head, std::uint64_t range_from);

// A success that holds the whole file asked for without Range: a 2xx, not a 206.
bool carries_whole_file(const Head& head);

// The size after the last "/" of a content-range value, 0 when unknown.
std::uint64_t content_range_total(std::string_view value);

// "bytes FIRST-LAST/TOTAL" with every number given; nothing for anything else
// (a "*" total included).
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// A Content-Length value; nothing for anything but digits (a "+" allowed).
std::optional<std::uint64_t> content_length(std::string_view value);

}  // namespace launcher::webapi
