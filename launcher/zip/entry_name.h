#pragma once

#include <string>
#include <string_view>

namespace launcher::zip {

// A stored name without the UTF-8 flag or a usable Unicode path field is
// IBM code page 437.
std::string cp437_to_utf8(std::string_view raw);

}  // namespace launcher::zip
