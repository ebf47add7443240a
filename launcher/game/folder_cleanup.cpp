// Emptying and removing Cache or WTF in the game folder.

#include <filesystem>

#include "launcher/game/game_folder.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_tree.h"

namespace launcher {

bool is_deletable_game_subfolder(std::string_view name) {
  // Only these two, byte for byte: the name must never reach a path
  // otherwise.
  return name == "Cache" || name == "WTF";
}

std::expected<void, int> delete_game_subfolder(const std::string& game_path, const std::string& name) {
  const std::filesystem::path game_folder(game_path);
  if (!platform::exists(game_folder / name)) return {};

  return platform::remove_folder_tree(game_folder, name);
}

}  // namespace launcher
