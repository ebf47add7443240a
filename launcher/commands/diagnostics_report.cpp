/*
 * Puts together the plain text of the support report from small helpers, one for each section. A
 * helper that cannot learn its value writes the reason or a plain statement in its place, so a
 * missing folder or an unreadable disk does not cost the rest of the report.
 */
#include "launcher/commands/diagnostics_report.h"

#include <curl/curl.h>
#include <glib.h>
#include <openssl/crypto.h>

#include <string>

#include "launcher/app/build_config.h"
#include "launcher/app/log.h"
#include "launcher/app/url_redaction.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/size_label.h"
#include "launcher/commands/update_check_summary.h"
#include "launcher/platform/free_space.h"
#include "launcher/platform/system_info.h"
#include "launcher/state/launcher_log.h"
#include "launcher/state/log_file.h"

namespace launcher {

namespace {

// The versions are asked of the loaded libraries at run time, not taken from the headers the
// launcher was built with, so they show what the player's system really uses.
std::string library_versions(const Config& config) {
  std::string text = "libcurl ";
  text += curl_version_info(CURLVERSION_NOW)->version;
  text += ", ";
  text += OpenSSL_version(OPENSSL_VERSION);
  text += ", GLib " + std::to_string(glib_major_version) + "." + std::to_string(glib_minor_version) + "." +
          std::to_string(glib_micro_version);
  if (!config.shell_libraries.empty()) text += ", " + config.shell_libraries;
  return text;
}

std::string game_folder_lines() {
  const auto folder = configured_game_folder();
  // Without a folder there is nothing to measure, so the error text stands in for both lines.
  if (!folder) return "Game folder: " + folder.error() + "\n";
  std::string text = "Game folder: " + *folder + "\n";
  const auto space = platform::free_space(*folder);
  if (space) {
    // The rounded label is for reading, the exact byte count for comparing.
    text += "Free space there: " + size_label(space->available) + " (" + std::to_string(space->available) + " bytes)\n";
  } else {
    text += "Free space there: unknown (" + space.error().text() + ")\n";
  }
  return text;
}

std::string update_check_line() {
  const auto check = last_update_check();
  // Nothing is recorded before the first check of this run, which is a normal state and not an
  // error.
  if (!check) return "Last update check: none since the launcher started\n";
  return "Last update check: " + utc_timestamp(check->finished_at) + ", " + (check->full_check ? "full" : "quick") +
         ", " + std::to_string(check->files_checked) + " files checked, " + std::to_string(check->files_to_update) +
         " to update (" + std::to_string(check->bytes_to_update) + " bytes)\n";
}

}  // namespace

// The log goes last, after a blank line, since its length varies while the sections above stay
// short.
std::string diagnostics_report(const Config& config) {
  std::string report = std::string("Emberfall launcher ") + kLauncherVersion + "\n";
  report += "Platform: " + platform::system_description() + "\n";
  report += "Libraries: " + library_versions(config) + "\n";
  report += game_folder_lines();
  report += update_check_line();
  report += "\nLog (last " + std::to_string(kReportLogLines) + " lines):\n";
  // Lines an older launcher wrote may still carry a signed link's token.
  for (const auto& line : last_log_lines(launcher_log_path(), kReportLogLines))
    report += text_without_url_secrets(line) + "\n";
  return report;
}

}  // namespace launcher
