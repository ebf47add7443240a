// delete_game_folder: empties and removes Cache or WTF in the game folder.

#include <filesystem>

#include "launcher/app/os_error.h"
#include "launcher/game/game_commands.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_tree.h"
#include "launcher/state/settings_store.h"

namespace launcher {

Json delete_game_folder(const DeleteGameFolderArgs& args, Context&) {
  // Only these two, byte for byte: the name must never reach a path
  // otherwise.
  const std::string& name = args.folder_name;
  if (name != "Cache" && name != "WTF") return Json{{"error", "Недопустимая папка"}};

  const Settings settings = load_settings();
  if (settings.game_path.empty()) return Json{{"error", kNoGameFolderText}};

  const std::filesystem::path game_folder(settings.game_path);
  if (!platform::exists(game_folder / name)) return Json{{"success", true}};

  auto removed = platform::remove_folder_tree(game_folder, name);
  if (!removed) return Json{{"error", "Не удалось удалить " + name + ": " + system_error_text(removed.error())}};
  return Json{{"success", true}};
}

}  // namespace launcher
