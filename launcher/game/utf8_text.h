#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end. The text must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace launcher
