#pragma once

#include <initializer_list>
#include <string_view>

namespace launcher {

// True for an absolute URL "<scheme>://<host>..." whose scheme (any letter
// case) is one of `schemes` (given in lower case) and whose host is not
// empty. Control characters anywhere make it false.
bool is_absolute_url(std::string_view url, std::initializer_list<std::string_view> schemes);

}  // namespace launcher
