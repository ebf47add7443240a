/*
 * Declares the commands that read and save the launcher's settings, and the arguments saving
 * takes. Each argument struct pairs its fields with the page's names in a members tuple. Saving is
 * partial: an empty optional means the stored setting stays, so the page can send just what
 * changed.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"
#include "launcher/state/settings_store.h"

namespace launcher {

struct PendingArchiveArgs {
  std::string url;
  std::string dest_dir;
  std::uint64_t size = 0;
  std::string sha256;

  // The strings are the page's names, so a field can be renamed freely but its string cannot
  // without changing the page.
  static constexpr auto members = std::tuple{
      member("url", &PendingArchiveArgs::url),
      member("destDir", &PendingArchiveArgs::dest_dir),
      member("size", &PendingArchiveArgs::size),
      member("sha256", &PendingArchiveArgs::sha256),
  };
};

struct SaveSettingsArgs {
  std::optional<std::string> game_path;
  std::optional<bool> auto_update_addons;
  std::optional<bool> skip_browser_confirm;
  std::optional<std::uint64_t> download_speed_limit;
  // Removable rather than optional, because leaving the archive out and asking for its removal
  // must stay distinct.
  Removable<PendingArchiveArgs> pending_archive;

  static constexpr auto members = std::tuple{
      member("gamePath", &SaveSettingsArgs::game_path),
      member("autoUpdateAddons", &SaveSettingsArgs::auto_update_addons),
      member("skipBrowserConfirm", &SaveSettingsArgs::skip_browser_confirm),
      member("downloadSpeedLimit", &SaveSettingsArgs::download_speed_limit),
      member("pendingArchive", &SaveSettingsArgs::pending_archive),
  };
};

Settings get_settings(const NoArgs&, Context&);
std::variant<bool, ErrorAnswer> save_settings(const SaveSettingsArgs& args, Context&);
std::string get_launcher_version(const NoArgs&, Context&);

}  // namespace launcher
