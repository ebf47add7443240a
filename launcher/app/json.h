#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace launcher {

// Ordered, so that answers keep the member order the page and the settings
// file expect, and server documents pass through exactly as published.
using Json = nlohmann::ordered_json;

// An answer already written as compact JSON text: a large server document
// goes to the page as the server wrote it instead of being rebuilt as a Json.
struct JsonText {
  std::string text;
};

}  // namespace launcher
