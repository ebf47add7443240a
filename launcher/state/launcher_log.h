#pragma once

#include <filesystem>

namespace launcher {

// "<state folder>/EmberfallLauncher/logs/launcher.log".
std::filesystem::path launcher_log_path();

// Sends the process's log lines to the launcher's log file and writes the
// start-up line (version and system). Called once by each program, before
// other threads start.
void start_launcher_log();

}  // namespace launcher
