#pragma once

#include <expected>
#include <string>
#include <utility>

namespace launcher {

// Expected failures travel as values; the error is the text a player may see.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> failure(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace launcher
