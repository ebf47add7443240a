#pragma once

// A web API document (manifest, status, news) read into the value the page
// gets, in time linear in its size.

#include <string_view>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

// The value the JSON library's own parser reads from the text (member order
// kept; a repeated member keeps its first place and its last value, as the
// page's JSON.parse does; integers past 64 bits become floating point), or
// the reason it is refused. A value nested 128 or more levels deep is refused.
Result<Json> parse_server_document(std::string_view text);

}  // namespace launcher
