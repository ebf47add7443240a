#include "launcher/game/addon_check.h"

#include <system_error>

#include "launcher/game/utf8_text.h"
#include "launcher/state/file_io.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionPrefix = "## Version:";
constexpr std::string_view kLowerVersionPrefix = "## version:";

bool has_toc_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "toc") == 0;
}

}  // namespace

std::filesystem::path addons_folder(const std::string& game_folder) {
  return std::filesystem::path(game_folder) / "Interface" / "AddOns";
}

bool is_plain_folder_name(std::string_view folder) {
  // A NUL would end the name early at the system call ("..\0x" is "..").
  return !folder.empty() && folder != "." && folder != ".." &&
         folder.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::string> version_line_value(std::string_view line) {
  if (line.size() < kVersionPrefix.size()) return std::nullopt;
  if (!line.starts_with(kVersionPrefix) && !line.starts_with(kLowerVersionPrefix)) return std::nullopt;
  return std::string(trim_unicode_white_space(line.substr(kVersionPrefix.size())));
}

std::optional<std::string> installed_addon_version(const std::filesystem::path& addon_folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(addon_folder, error);
  if (error) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;  // the listing broke off: nothing more to read
    if (!has_toc_extension(it->path().filename().string())) continue;
    auto text = read_whole_file(it->path());
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view rest = *text;
    while (true) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (auto version = version_line_value(line)) return version;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

std::vector<AddonStatus> addon_statuses(const std::filesystem::path& addons_folder, std::span<const AddonInfo> addons) {
  std::vector<AddonStatus> answer;
  for (const AddonInfo& addon : addons) {
    std::optional<std::string> local;
    if (is_plain_folder_name(addon.folder)) {
      // A linked add-on folder is read where it leads, where update_addon
      // also writes (launcher/platform/player_links.h).
      const std::filesystem::path folder = addons_folder / addon.folder;
      std::error_code error;
      const auto status = std::filesystem::status(folder, error);
      if (!error && status.type() != std::filesystem::file_type::not_found) local = installed_addon_version(folder);
    }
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
