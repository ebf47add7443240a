#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// Strict base64 (standard alphabet, padded, no spaces); nothing when the
// text is anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace launcher
