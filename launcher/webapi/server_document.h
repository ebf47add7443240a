#pragma once

// A web API document (manifest, status, news) read into the value the page
// gets, in time linear in its size.

#include <string>
#include <string_view>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher::webapi {

// The value the JSON library's own parser reads from the text (member order
// kept; a repeated member keeps its first place and its last value, as the
// page's JSON.parse does; integers past 64 bits become floating point), or
// the reason it is refused. A value nested 128 or more levels deep is refused.
Result<Json> parse_server_document(std::string_view text);

// The document as JSON text on one line that the page reads to the same
// value as parse_server_document's: strict JSON of moderate depth goes on as
// the server wrote it (line breaks made blanks); anything else is rebuilt.
Result<std::string> server_document_text(std::string text);

}  // namespace launcher::webapi
