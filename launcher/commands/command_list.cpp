/*
 * Binds each command name to the function that does its work, and builds from those bindings the
 * table that runs them. An entry's argument and answer shapes are derived from the function's
 * signature by command<>, while its run mode, summary and events are written by hand. The table is
 * filled by walking the list and letting each entry register its own typed runner through add_to,
 * so a new command needs one entry here and no second edit. Both objects are built on first use
 * and stay constant afterwards.
 */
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

// The list is a function-local static, so it is built on the first call, and the language makes
// simultaneous first calls wait for that one construction. Later calls answer the same vector,
// whose entries never move because nothing can change it. A caller may therefore keep a reference
// to an entry instead of copying it.
const std::vector<CommandSpec>& command_list() {
  using enum RunMode;
  // The string is the name the page calls and need not match the function: "update_addon" runs
  // update_addon_command. The mode must suit the function: a coroutine has to be listed as task,
  // while a plain function may take any of the three modes. The events serve the reference alone.
  // Registration does not read them, so one left out here is still sent by the command but is
  // missing from what the reference can say. Summaries are likewise plain text that nothing checks
  // against the code, so a change in a command's behaviour needs its summary changed by hand.
  static const std::vector<CommandSpec> list = {
      // Settings.
      command<&get_settings>("get_settings", at_once,
                             "Reads the settings file (defaults when it is missing or unusable); the speed limit "
                             "takes its value, and a pending archive is answered with the bytes its file holds now."),
      command<&save_settings>("save_settings", blocking,
                              "Changes the given settings and saves the file; a new speed limit applies from the "
                              "next piece of any running download. A pending archive's URL is kept without its "
                              "query, fragment and user information."),
      command<&get_launcher_version>("get_launcher_version", at_once, "The launcher's version."),

      // The web API's documents.
      command<&get_manifest>(
          "get_manifest", task,
          "Fetches the launcher manifest from the site's web API and answers it as written; the "
          "failure description when it cannot be fetched or is not JSON. A launcher built with release keys "
          "answers it only when its signature holds and its release is neither older than one "
          "accepted before nor expired (docs/releases.md)."),
      command<&get_server_status>("get_server_status", task,
                                  "Fetches the realms' status from the site's web API and answers it as written; one "
                                  "offline realm when it cannot be fetched or is not JSON."),
      command<&get_news>("get_news", task,
                         "Fetches the latest five news items from the site's web API and answers them as written; no "
                         "news when they cannot be fetched or are not JSON."),

      // The game folder.
      command<&select_game_folder>("select_game_folder", task,
                                   "Shows the folder picker; a folder holding Emberfall.exe becomes the game folder "
                                   "and is saved in the settings. Null when the player cancels."),
      command<&select_download_folder>("select_download_folder", task,
                                       "Shows the folder picker for where the client archive is to be downloaded. "
                                       "Null when the player cancels."),
      command<&launch_game_command>("launch_game", at_once,
                                    "Starts Emberfall.exe from the game folder (through Wine) and lets it run; with "
                                    "release keys, only an Emberfall.exe of the signed digest."),
      command<&force_enable_addons>("force_enable_addons", blocking,
                                    "Enables the in-house add-ons in the add-on list of every account under "
                                    "WTF/Account; skipped without a game folder or WTF/Account."),
      command<&delete_game_folder>("delete_game_folder", blocking,
                                   "Empties and removes Cache or WTF in the game folder."),

      // Client files.
      command<&check_client_updates>("check_client_updates", task,
                                     "Compares the game folder with the manifest's files by size and SHA-256 and "
                                     "lists those to fetch; a file unchanged since it was hashed takes its digest "
                                     "from the hash cache, unless fullCheck hashes every file and rebuilds the cache. "
                                     "A file's block map (blocks) goes with it to the download; when some files to "
                                     "fetch have one and an older copy at their place, which the download rebuilds "
                                     "them from, delta_files counts them and total_size_is_upper_bound says "
                                     "total_size is the most that will be fetched. With release keys, only the "
                                     "signed release's files.",
                                     emits(kUpdateCheckProgress)),
      command<&download_client_files_command>("download_client_files", task,
                                              "Fetches the files into the game folder, several at once (up to 16 "
                                              "streams over HTTP/2, 6 connections over HTTP/1.1) under one speed "
                                              "limit, after checking the free space. Each goes to <path>.part, "
                                              "continuing one an interrupted download left, and replaces the file "
                                              "only when whole and, with a SHA-256, verified; network failures are "
                                              "retried. A file with blocks (its block map) whose older copy is in "
                                              "place is rebuilt from that copy: the map is fetched, the old file "
                                              "scanned, and only the missing ranges fetched with Range requests; "
                                              "the file is fetched whole when the map or the server fails that. "
                                              "bytes_reused, only then, counts the bytes taken from older copies. "
                                              "With release keys, only the signed release's files, each verified "
                                              "against its signed digest.",
                                              emits(kClientUpdateProgress, kClientUpdateComplete, kTransferRetry)),
      command<&pause_download>("pause_download", at_once,
                               "Asks the running download to stop before its next piece; it answers paused."),
      command<&start_download>("start_download", task,
                               "Downloads a file into destDir under the last segment of the URL's path, "
                               "continuing from what that file already holds, after checking the free space for "
                               "it and unpackedSize; network failures are retried. With sha256 the whole file is "
                               "verified, and deleted when it does not match. With release keys, only the signed "
                               "client archive, verified against its signed digest.",
                               emits(kDownloadProgress, kDownloadComplete, kTransferRetry)),
      command<&resume_download>("resume_download", task, "The same as start_download.",
                                emits(kDownloadProgress, kDownloadComplete, kTransferRetry)),
      command<&extract_archive>("extract_archive", task,
                                "Unpacks a downloaded ZIP archive into destDir, after checking the free space for "
                                "what its entries unpack to; with release keys, only an archive of the signed digest.",
                                emits(kExtractProgress)),

      // Add-ons.
      command<&check_addons>("check_addons", blocking,
                             "Compares the offered add-ons with the versions their table-of-contents files give "
                             "in Interface/AddOns."),
      command<&update_addon_command>("update_addon", task,
                                     "Downloads an add-on's archive (network failures are retried) and puts its "
                                     "folder in place of the add-on's in Interface/AddOns once every entry is written. "
                                     "With release keys, only the signed add-on, of its signed digest.",
                                     emits(kTransferRetry)),

      // Maintenance.
      command<&download_launcher_update>("download_launcher_update", task,
                                         "Fetches the installer over https into the temporary folder, starts it "
                                         "and ends the launcher; a launcher built with an update key starts it only "
                                         "when signature signs its SHA-256 digest, and one built with release keys "
                                         "only the signed release's installer of a later launcher, of its signed "
                                         "digest. No answer when it started."),
      command<&open_external>("open_external", task,
                              "Opens an http(s) page in the system's browser; any other URL is not opened. Answers "
                              "null either way."),
      command<&copy_diagnostics>("copy_diagnostics", task,
                                 "Puts a plain-text report for support on the clipboard: versions, system, game "
                                 "folder and its free space, the last update check and the end of the log, its URLs "
                                 "without their query, fragment and user information."),
  };
  // Answered by reference, so both the table and the reference read the same entries and no copy
  // of the long texts is made.
  return list;
}

// A wrong run mode shows up here and not in command_list: add_to throws std::logic_error for a
// coroutine that is not listed as task, and that leaves through the first call of this function. A
// static whose initializer throws counts as not yet built, so the next call starts again with an
// empty table, and no caller ever receives one that is half filled.
const CommandTable& command_table() {
  // The lambda is called on the spot, which lets the table be filled while it is still a mutable
  // local and be const from then on.
  static const CommandTable table = [] {
    CommandTable t;
    // Each entry is passed to its own add_to, because only that function still knows the command's
    // types. For check_addons, a plain function listed as blocking, it calls add_blocking with
    // run_at_once. For update_addon, a coroutine whose answers include no JsonText, it calls
    // add_task with run_task. A coroutine that may answer JsonText gets run_document_task instead.
    for (const CommandSpec& spec : command_list()) spec.add_to(t, spec);
    // Must be set before the table is returned from the lambda, since callers only ever see it as
    // const. It hands over the function itself, not an answer made in advance.
    t.set_failure_answer(&internal_error_answer);
    return t;
  }();
  return table;
}

}  // namespace launcher
