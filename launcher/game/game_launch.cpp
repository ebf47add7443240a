// Starting Emberfall.exe from the game folder and letting it run.

#include <filesystem>

#include "launcher/game/game_folder.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/process.h"

namespace launcher {

std::expected<void, LaunchFailure> launch_game(const std::string& game_folder) {
  const auto executable = std::filesystem::path(game_folder) / kGameExecutableName;
  // Checked before the start so that a missing game gets its own reason, with no text, instead of
  // a system error.
  if (!platform::exists(executable)) {
    return std::unexpected(LaunchFailure{.reason = LaunchFailure::Reason::no_executable});
  }

  auto started = platform::start_program(executable, std::filesystem::path(game_folder));
  if (!started) {
    // An executable that exists but fails to start ends here, the only failure that carries text.
    return std::unexpected(LaunchFailure{.reason = LaunchFailure::Reason::not_started, .text = started.error()});
  }
  return {};
}

}  // namespace launcher
