#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

// Its implicit moves throw nothing; clang-tidy 16 cannot see into Json's.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ParsedJson {
  Json value;
  // Object members that appeared more than once (the JSON library keeps the
  // last one silently); callers that must refuse such input look here.
  std::vector<std::string> repeated_members;
  // The depth of each one's object, in the same order: 1 for the members of
  // the outermost value, one more for each object or array around them.
  // Readers strict about some members only look here.
  std::vector<std::size_t> repeated_member_depths;
};

// True when an object at depth gave the member name more than once.
bool member_repeated_at(const ParsedJson& parsed, std::string_view name, std::size_t depth);

// Parses one complete JSON text. A byte-order mark, invalid UTF-8 or anything
// but white space after the value is an error.
Result<ParsedJson> parse_json_text(std::string_view text);

}  // namespace launcher
