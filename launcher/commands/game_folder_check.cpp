/*
 * Reads the game folder from the settings and turns an empty path into a failure; whether the
 * folder exists is not checked here.
 */
#include "launcher/commands/game_folder_check.h"

#include "launcher/commands/player_texts.h"
#include "launcher/state/settings_store.h"

namespace launcher {

Result<std::string> configured_game_folder() {
  std::string folder = load_settings().game_path;
  if (folder.empty()) return failure(texts::kNoGameFolder);
  return folder;
}

}  // namespace launcher
