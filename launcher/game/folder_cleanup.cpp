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

std::expected<void, int> delete_game_subfolder(const std::string& game_folder, const std::string& name) {
  const std::filesystem::path folder(game_folder);
  if (!platform::exists(folder / name)) return {};

  return platform::remove_folder_tree(folder, name);
}

}  // namespace launcher
