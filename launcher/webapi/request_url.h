#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher::webapi {

// The URL a request is sent to. Download URLs are plain concatenations of a
// base and a file's path, so they may hold what a URL cannot carry (blanks,
// non-ASCII names, control bytes): those are percent-encoded, while existing
// %XX escapes and reserved characters stay as they are. Nothing for a URL
// that is not absolute http(s) with a host; curl would otherwise guess a
// scheme for "example" or take other protocols.
std::optional<std::string> request_url(std::string_view url);

}  // namespace launcher::webapi
