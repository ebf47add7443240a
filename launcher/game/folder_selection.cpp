// Whether a chosen folder is the game's.

#include <sys/stat.h>

#include <filesystem>

#include "launcher/game/game_folder.h"

namespace launcher {

bool holds_game_executable(const std::string& folder) {
  // Anything of that name counts, a folder included, as on the system the
  // game was made for.
  const auto executable = std::filesystem::path(folder) / kGameExecutableName;
  struct stat info {};
  return ::stat(executable.c_str(), &info) == 0;
}

}  // namespace launcher
