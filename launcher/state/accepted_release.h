#pragma once

// What the launcher keeps of the newest signed release it has accepted, in
// <state folder>/EmberfallLauncher/release.json: its version, so that an
// older release is refused, and the digest it gave Emberfall.exe, so that a
// game verified earlier still starts while no release can be fetched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher {

struct AcceptedRelease {
  std::uint64_t version = 0;
  std::string game_sha256;  // empty when that release did not list Emberfall.exe

  bool operator==(const AcceptedRelease&) const = default;
};

std::filesystem::path accepted_release_path();

// Nothing when no release was accepted yet, or the file is unreadable or damaged.
std::optional<AcceptedRelease> load_accepted_release();

// Replaced atomically: a crash leaves the previous record whole.
Result<> save_accepted_release(const AcceptedRelease& release);

// The file's text and its strict reading.
std::string accepted_release_text(const AcceptedRelease& release);
std::optional<AcceptedRelease> parse_accepted_release(std::string_view text);

}  // namespace launcher
