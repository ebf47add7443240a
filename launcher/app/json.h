#pragma once

#include <nlohmann/json.hpp>

namespace launcher {

// Ordered, so that answers keep the member order the page and the settings
// file expect, and server documents pass through exactly as published.
using Json = nlohmann::ordered_json;

}  // namespace launcher
