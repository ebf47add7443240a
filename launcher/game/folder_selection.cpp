// Whether a chosen folder is the game's.

#include <filesystem>

#include "launcher/game/game_folder.h"
#include "launcher/platform/file_info.h"

namespace launcher {

bool holds_game_executable(const std::string& folder) {
  // Anything of that name counts, a folder included, as on the system the
  // game was made for.
  const auto executable = std::filesystem::path(folder) / kGameExecutableName;
  return platform::exists(executable);
}

}  // namespace launcher
