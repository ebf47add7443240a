// launch_game: starts Emberfall.exe from the game folder and lets it run.

#include <filesystem>

#include "launcher/game/game_commands.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/process.h"
#include "launcher/state/settings_store.h"

namespace launcher {

Json launch_game(const NoArgs&, Context&) {
  const Settings settings = load_settings();
  if (settings.game_path.empty()) return Json{{"error", kNoGameFolderText}};

  const auto executable = std::filesystem::path(settings.game_path) / kGameExecutableName;
  if (!platform::exists(executable)) return Json{{"error", "Emberfall.exe не найден"}};

  auto started = platform::start_program(executable, std::filesystem::path(settings.game_path));
  if (!started) return Json{{"error", started.error()}};
  return Json{{"success", true}};
}

}  // namespace launcher
