#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher {

inline constexpr std::size_t kHashBlockSize = 65536;

// SHA-256 of the whole file as 64 lowercase hex digits; nothing when the
// file cannot be opened or a read fails.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace launcher
