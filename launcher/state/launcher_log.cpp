#include "launcher/state/launcher_log.h"

#include <string>

#include "launcher/app/build_config.h"
#include "launcher/app/log.h"
#include "launcher/platform/folders.h"
#include "launcher/platform/system_info.h"
#include "launcher/state/log_file.h"

namespace launcher {

std::filesystem::path launcher_log_path() {
  auto base = platform::state_folder();
  if (base.empty()) base = ".";
  return base / "EmberfallLauncher" / "logs" / "launcher.log";
}

void start_launcher_log() {
  // Lives as long as the process: lines may come from any thread until exit.
  static LogFile file(launcher_log_path());
  set_log_writer([](std::string_view line) { file.append(line); });
  write_log(LogLevel::info,
            std::string("Emberfall launcher ") + kLauncherVersion + " started on " + platform::system_description());
}

}  // namespace launcher
