// get_settings, save_settings and get_launcher_version.

#include "launcher/commands/settings_commands.h"

#include "launcher/app/build_config.h"
#include "launcher/client/archive_download.h"
#include "launcher/client/transfer_control.h"
#include "launcher/commands/player_texts.h"

namespace launcher {

Settings get_settings(const NoArgs&, Context&) {
  Settings settings = load_settings();
  // Reading the settings also puts the stored limit into force, so one saved in an earlier run
  // applies once the page has asked for them.
  SpeedLimit.exchange(settings.download_speed_limit);
  // A reference, so the count lands in the answer; it is worked out anew on each call and not
  // saved here.
  if (auto& pending = settings.pending_archive)
    pending->downloaded = archive_bytes_present(pending->url, pending->dest_dir);
  return settings;
}

std::variant<bool, ErrorAnswer> save_settings(const SaveSettingsArgs& args, Context&) {
  // Fields the page left out keep their stored values.
  auto saved = update_settings([&](Settings& settings) {
    if (args.game_path) settings.game_path = *args.game_path;
    if (args.auto_update_addons) settings.auto_update_addons = *args.auto_update_addons;
    if (args.skip_browser_confirm) settings.skip_browser_confirm = *args.skip_browser_confirm;
    if (args.download_speed_limit) settings.download_speed_limit = *args.download_speed_limit;
    // Three cases: not given keeps the stored archive, given without a value removes it, given
    // with a value replaces it. The reset serves the last two.
    if (const auto& pending = args.pending_archive; pending.given) {
      settings.pending_archive.reset();
      if (pending.value) {
        // The downloaded count is not taken from the page; get_settings fills it in.
        settings.pending_archive = PendingArchive{.url = pending.value->url,
                                                  .dest_dir = pending.value->dest_dir,
                                                  .size = pending.value->size,
                                                  .sha256 = pending.value->sha256};
      }
    }
  });
  // A limit that could not be stored is not applied either: the player was
  // told it did not take.
  if (!saved) return error_answer(texts::kSettingsNotSaved + saved.error());
  if (args.download_speed_limit) SpeedLimit.exchange(*args.download_speed_limit);
  return true;
}

std::string get_launcher_version(const NoArgs&, Context&) { return kLauncherVersion; }

}  // namespace launcher
