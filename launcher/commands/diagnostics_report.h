#pragma once

#include <string>

#include "launcher/app/host.h"

namespace launcher {

// How many of the log's last lines the report carries.
inline constexpr std::size_t kReportLogLines = 200;

// The plain-text report a player sends to support: the launcher's version,
// the system, library versions, the game folder and its free space, the
// last update check, and the end of the log. Reads the disk: not for the UI
// thread.
std::string diagnostics_report(const Config& config);

}  // namespace launcher
