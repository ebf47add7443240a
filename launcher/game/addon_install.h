#pragma once

// A new version of an add-on put in place of the old in one swap, so that a
// failure at any point leaves the player the add-on as it was.
//
// The archive is unpacked into a hidden folder beside the add-on's folder
// (".<folder>.new": the game skips names starting with "."). Only once every
// entry is written is the old folder moved aside (".<folder>.old"), the new
// one renamed into its place and the old one removed. Files the new version
// no longer has are gone with it.
//
// What of the archive is the add-on: its top-level folder of the add-on's
// name; failing that, when it has files at its top level, the whole archive
// (the add-on's files packed without their folder). Other top-level entries
// beside the add-on's folder are not installed: an update replaces the
// add-on's own folder and nothing next to it (WTF, other add-ons).

#include <expected>
#include <filesystem>
#include <string>

namespace launcher {

enum class AddonInstallFailure {
  not_in_archive,  // neither the add-on's folder nor any file at the top level
  failed,          // unpacking or a file operation failed, as the text says
};

struct AddonInstallError {
  AddonInstallFailure reason = AddonInstallFailure::failed;
  std::string text;
};

// Installs archive as addons/<folder>. A link the player put at the add-on's
// folder stays; the folder it leads to is replaced. The archive is deleted
// once unpacked, and kept when the unpacking fails.
std::expected<void, AddonInstallError> install_addon(const std::filesystem::path& archive,
                                                     const std::filesystem::path& addons, const std::string& folder);

}  // namespace launcher
