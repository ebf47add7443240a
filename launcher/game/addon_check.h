#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// One add-on the server offers.
struct AddonInfo {
  std::string name;
  std::string version;
  std::string folder;
  std::string url;
};

// How an offered add-on stands in the game folder.
struct AddonStatus {
  std::string name;
  std::string folder;
  std::optional<std::string> local_version;  // nothing when not installed or unreadable
  std::string remote_version;
  bool needs_update = false;
  std::string url;
};

// Interface/AddOns of the game folder.
std::filesystem::path addons_folder(const std::string& game_folder);

// A single folder name: not empty, not "." or "..", without "/", "\", a
// drive colon or a NUL.
bool is_plain_folder_name(std::string_view folder);

// The value of a table-of-contents version line ("## Version: 1.2" or
// "## version:1.2"), trimmed of Unicode white space; nothing for any other line.
std::optional<std::string> version_line_value(std::string_view line);

// The version from the first table-of-contents file of the folder (in
// listing order) that has a version line; nothing when none does, when the
// folder cannot be listed, or when a file met first is unreadable or not
// UTF-8.
std::optional<std::string> installed_addon_version(const std::filesystem::path& addon_folder);

// One status per add-on, in order.
std::vector<AddonStatus> addon_statuses(const std::filesystem::path& addons_folder, std::span<const AddonInfo> addons);

}  // namespace launcher
