#pragma once

#include <filesystem>

namespace launcher {

// <roaming app data>/EmberfallLauncher ("./EmberfallLauncher" when the system
// names no such folder). Created, with its parents, on every call; a failure
// to create it is left for the following read or write to meet.
std::filesystem::path data_folder();

}  // namespace launcher
