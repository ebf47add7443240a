#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

struct ParsedJson {
  Json value;
  // Object members that appeared more than once (the JSON library keeps the
  // last one silently); callers that must refuse such input look here.
  std::vector<std::string> repeated_members;
};

// Parses one complete JSON text. A byte-order mark, invalid UTF-8 or anything
// but white space after the value is an error.
Result<ParsedJson> parse_json_text(std::string_view text);

}  // namespace launcher
