#pragma once

// Work that writes a known amount is refused before it writes anything when
// the disk cannot take it, rather than failing part way with a full disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace launcher {

struct SpaceNeed {
  std::filesystem::path destination;  // need not exist yet
  std::uint64_t bytes = 0;
};

// The player's text for work that needs more bytes than are available.
std::string no_room_text(std::uint64_t needed, std::uint64_t available);

// The player's text when the file system holding destination has fewer than
// needed bytes free. Nothing when it has enough, or when the space cannot be
// measured: the work's own write errors then still apply.
std::optional<std::string> space_shortage(const std::filesystem::path& destination, std::uint64_t needed);

// The same for work spread over several destinations; what lands on one file
// system is added up.
std::optional<std::string> space_shortage(std::span<const SpaceNeed> needs);

}  // namespace launcher
