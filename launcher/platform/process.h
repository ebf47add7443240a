#pragma once

#include <filesystem>
#include <optional>

#include "launcher/app/result.h"

namespace launcher::platform {

// Starts the program at `program` (no arguments, no shell) as a process of
// its own that the launcher neither waits for nor takes down when it ends.
// It inherits the launcher's environment; its standard streams go to the
// null device. Without a working folder it keeps the launcher's. A Windows
// executable is started through the system's Windows layer where one is
// needed. The error is the text for the player: the system error text, or
// why the Windows layer is missing.
Result<> start_program(const std::filesystem::path& program,
                       const std::optional<std::filesystem::path>& working_folder);

// True when the file is a regular file that begins with the "MZ" mark of a
// Windows executable.
bool is_windows_executable(const std::filesystem::path& file);

}  // namespace launcher::platform
