#include "launcher/commands/command_list.h"

#include "launcher/commands/addon_commands.h"
#include "launcher/commands/archive_commands.h"
#include "launcher/commands/diagnostics_commands.h"
#include "launcher/commands/download_commands.h"
#include "launcher/commands/error_answers.h"
#include "launcher/commands/events.h"
#include "launcher/commands/game_folder_commands.h"
#include "launcher/commands/maintenance_commands.h"
#include "launcher/commands/settings_commands.h"
#include "launcher/commands/verification_commands.h"
#include "launcher/commands/webapi_commands.h"

namespace launcher {

const std::vector<CommandSpec>& command_list() {
  using enum RunMode;
  static const std::vector<CommandSpec> list = {
      // Settings.
      command<&get_settings>("get_settings", at_once,
                             "Reads the settings file (defaults when it is missing or unusable); the speed limit "
                             "takes its value."),
      command<&save_settings>("save_settings", blocking,
                              "Changes the given settings and saves the file; a new speed limit applies from the "
                              "next piece of any running download."),
      command<&get_launcher_version>("get_launcher_version", at_once, "The launcher's version."),

      // The web API's documents.
      command<&get_manifest>("get_manifest", task,
                             "The launcher manifest from the web API; a launcher built with release keys passes it on "
                             "only when its signature holds and its release is neither older than one accepted "
                             "before nor expired (docs/releases.md)."),
      command<&get_server_status>("get_server_status", task, "The realms' status from the web API."),
      command<&get_news>("get_news", task, "The latest five news items from the web API."),

      // The game folder.
      command<&select_game_folder>("select_game_folder", task,
                                   "Shows the folder picker; a folder holding Emberfall.exe becomes the game folder."),
      command<&select_download_folder>("select_download_folder", task,
                                       "Shows the folder picker for where the client is to be downloaded."),
      command<&launch_game_command>("launch_game", at_once,
                                    "Starts Emberfall.exe from the game folder; with release keys, only an "
                                    "Emberfall.exe of the signed digest."),
      command<&force_enable_addons>("force_enable_addons", blocking,
                                    "Enables the in-house add-ons in every account's add-on list."),
      command<&delete_game_folder>("delete_game_folder", blocking,
                                   "Empties and removes Cache or WTF in the game folder."),

      // Client files.
      command<&check_client_updates>("check_client_updates", task,
                                     "Compares the game folder with the manifest's files and lists those to fetch; "
                                     "with release keys, only the signed release's files.",
                                     emits(kUpdateCheckProgress)),
      command<&download_client_files_command>("download_client_files", task,
                                              "Fetches the files into the game folder one after another; with "
                                              "release keys, only the signed release's files, each checked "
                                              "against its signed digest.",
                                              emits(kClientUpdateProgress, kClientUpdateComplete, kTransferRetry)),
      command<&pause_download>("pause_download", at_once,
                               "Asks the running download to stop before its next piece; it answers paused."),
      command<&start_download>("start_download", task,
                               "Downloads a file into destDir, continuing from what the file already holds; "
                               "with release keys, only the signed client archive, checked against its digest.",
                               emits(kDownloadProgress, kDownloadComplete, kTransferRetry)),
      command<&resume_download>("resume_download", task, "The same as start_download.",
                                emits(kDownloadProgress, kDownloadComplete, kTransferRetry)),
      command<&extract_archive>("extract_archive", task,
                                "Unpacks a downloaded ZIP archive into destDir; with release "
                                "keys, only an archive of the signed digest.",
                                emits(kExtractProgress)),

      // Add-ons.
      command<&check_addons>("check_addons", blocking,
                             "Compares the offered add-ons with the versions in Interface/AddOns."),
      command<&update_addon_command>("update_addon", task,
                                     "Downloads an add-on's archive and unpacks it into Interface/AddOns; "
                                     "with release keys, only the signed add-on, of its signed digest.",
                                     emits(kTransferRetry)),

      // Maintenance.
      command<&download_launcher_update>("download_launcher_update", task,
                                         "Fetches the installer over https, starts it and ends the launcher; a "
                                         "launcher built with an update key starts it only when signature signs "
                                         "its SHA-256 digest; one built with release keys only the signed release's "
                                         "installer of a later launcher, of its signed digest."),
      command<&open_external>("open_external", task, "Opens an http(s) page in the system's browser."),
      command<&copy_diagnostics>("copy_diagnostics", task,
                                 "Puts a plain-text report for support on the clipboard: versions, system, game "
                                 "folder and its free space, the last update check and the end of the log."),
  };
  return list;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    for (const CommandSpec& spec : command_list()) spec.add_to(t, spec);
    t.set_failure_answer(&internal_error_answer);
    return t;
  }();
  return table;
}

}  // namespace launcher
