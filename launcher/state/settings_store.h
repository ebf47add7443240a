#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

// A client archive whose download the player started, kept so that it can
// be offered for continuing after a restart.
struct PendingArchive {
  std::string url;  // stored without its query, fragment and user information
  std::string dest_dir;
  std::uint64_t size = 0;
  std::string sha256;
  std::uint64_t downloaded = 0;  // not stored: measured when the settings are answered

  bool operator==(const PendingArchive&) const = default;
};

struct Settings {
  std::string game_path;  // empty: no game folder set
  bool auto_update_addons = true;
  bool skip_browser_confirm = false;
  std::uint64_t download_speed_limit = 0;  // bytes per second, 0 = none
  std::optional<PendingArchive> pending_archive;
};

std::filesystem::path settings_file_path();

// Never fails: defaults for a missing, unreadable or unusable file.
Settings load_settings();

// Writes the whole record; the error is the system error text, and the
// file then keeps its old content.
Result<> save_settings_file(const Settings& settings);

// Load, change and save as one step, so that two writers (save_settings and
// select_game_folder, say) never lose each other's change. Returns what was
// saved, or the system error text when it could not be saved.
Result<Settings> update_settings(const std::function<void(Settings&)>& change);

// The file's exact text, and its strict reading: any JSON object whose known
// members have the right types, each at most once, whatever other members
// hold; nothing on a bad file. A pending archive that cannot be read is
// dropped alone: it costs the player no other setting.
std::string settings_file_text(const Settings& settings);
std::optional<Settings> parse_settings_file(std::string_view text);

}  // namespace launcher
