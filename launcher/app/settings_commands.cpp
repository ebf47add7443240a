// get_settings, save_settings and get_launcher_version.

#include <optional>

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/build_config.h"
#include "launcher/app/shared_state.h"
#include "launcher/state/settings_store.h"

namespace launcher {

namespace {

// Each field is optional so that a key left out can be told from one sent as false, 0 or an empty
// string.
struct SaveSettingsArgs {
  std::optional<std::string> game_path;
  std::optional<bool> auto_update_addons;
  std::optional<bool> skip_browser_confirm;
  std::optional<std::uint64_t> download_speed_limit;

  static constexpr auto members = std::tuple{
      member("gamePath", &SaveSettingsArgs::game_path),
      member("autoUpdateAddons", &SaveSettingsArgs::auto_update_addons),
      member("skipBrowserConfirm", &SaveSettingsArgs::skip_browser_confirm),
      member("downloadSpeedLimit", &SaveSettingsArgs::download_speed_limit),
  };
};

// Reading has a side effect: the stored download limit is also put into SpeedLimit, so the running
// value follows the settings just loaded.
Json get_settings(const NoArgs&, Context&) {
  const Settings settings = load_settings();
  SpeedLimit.exchange(settings.download_speed_limit);
  return settings_to_json(settings);
}

Json save_settings(const SaveSettingsArgs& args, Context&) {
  // Only the fields that were sent are assigned, so a page that sends just "gamePath" leaves the
  // other three as they were.
  update_settings([&](Settings& settings) {
    if (args.game_path) settings.game_path = *args.game_path;
    if (args.auto_update_addons) settings.auto_update_addons = *args.auto_update_addons;
    if (args.skip_browser_confirm) settings.skip_browser_confirm = *args.skip_browser_confirm;
    // Tests presence, not value: a limit of 0 is stored and passed on like any other number.
    if (args.download_speed_limit) {
      settings.download_speed_limit = *args.download_speed_limit;
      SpeedLimit.exchange(*args.download_speed_limit);
    }
  });
  // The answer is true even when no field was given.
  return true;
}

Json get_launcher_version(const NoArgs&, Context&) { return kLauncherVersion; }

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add_at_once("get_settings", &get_settings);
  table.add_blocking("save_settings", &save_settings);
  table.add_at_once("get_launcher_version", &get_launcher_version);
}

}  // namespace launcher
