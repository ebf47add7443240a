/*
 * Finds the version an installed add-on states in its .toc files and compares it with the version
 * each listed add-on should have. addon_statuses checks the folder name before building a path
 * from it, then installed_addon_version walks that folder and stops at the first version line. An
 * add-on whose version can't be determined is reported as needing an update.
 */
#include "launcher/game/addon_check.h"

#include "launcher/game/utf8_text.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/platform/folder_walk.h"
#include "launcher/platform/relative_path.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionPrefix = "## Version:";
constexpr std::string_view kLowerVersionPrefix = "## version:";

// The match is case-sensitive, and a bare ".toc" does not count: "Addon.toc" passes, "Addon.TOC"
// and "Addon.toc.bak" do not.
bool has_toc_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "toc") == 0;
}

}  // namespace

std::filesystem::path addons_folder(const std::string& game_folder) {
  return std::filesystem::path(game_folder) / "Interface" / "AddOns";
}

bool is_plain_folder_name(std::string_view folder) {
  return platform::is_safe_relative_path(folder, {.single_name = true});
}

std::optional<std::string> version_line_value(std::string_view line) {
  if (line.size() < kVersionPrefix.size()) return std::nullopt;
  if (!line.starts_with(kVersionPrefix) && !line.starts_with(kLowerVersionPrefix)) return std::nullopt;
  // Both prefixes have the same length, so one cut serves either. A line with nothing after the
  // colon gives an empty string, which still counts as a version found.
  return std::string(trim_unicode_white_space(line.substr(kVersionPrefix.size())));
}

std::optional<std::string> installed_addon_version(const std::filesystem::path& addon_folder) {
  std::optional<std::string> found;
  bool unreadable = false;
  const auto walked = platform::walk_folder(addon_folder, [&](const platform::FolderEntry& entry) {
    const std::string name(entry.name);
    if (!has_toc_extension(name)) return true;
    auto text = platform::read_whole_file(addon_folder / name);
    if (!text || !is_valid_utf8(*text)) {
      // One .toc file that can't be read or isn't UTF-8 ends the search without a version, rather
      // than passing on to the next file.
      unreadable = true;
      return false;
    }
    std::string_view rest = *text;
    while (true) {
      const std::size_t end = rest.find('\n');
      // On the last line end is npos, and substr then takes all that remains.
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      found = version_line_value(line);
      if (found) return false;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return true;
  });
  // A listing that broke off before a version was found has nothing more to read.
  if (unreadable || (!found && !walked)) return std::nullopt;
  return found;
}

std::vector<AddonStatus> addon_statuses(const std::filesystem::path& addons_folder, std::span<const AddonInfo> addons) {
  std::vector<AddonStatus> answer;
  for (const AddonInfo& addon : addons) {
    std::optional<std::string> local;
    // A name that fails this check is never joined to the path; the add-on is listed as not
    // installed.
    if (is_plain_folder_name(addon.folder)) {
      // A linked add-on folder is read where it leads, where update_addon
      // also writes (launcher/platform/player_links.h).
      const std::filesystem::path folder = addons_folder / addon.folder;
      if (platform::exists(folder)) local = installed_addon_version(folder);
    }
    // Versions are compared as text, without order: local "2.0" against remote "1.9" needs an
    // update just as "1.8" does. This is worked out before local is moved from below.
    const bool needs_update = !local || *local != addon.version;
    answer.push_back(AddonStatus{.name = addon.name,
                                 .folder = addon.folder,
                                 .local_version = std::move(local),
                                 .remote_version = addon.version,
                                 .needs_update = needs_update,
                                 .url = addon.url});
  }
  return answer;
}

}  // namespace launcher
