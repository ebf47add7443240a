/*
 * Enters the game folder commands in the command table: the two folder selections are coroutines
 * and go in as tasks, the others are plain functions returning Json.
 */
#include "launcher/game/game_commands.h"

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"

namespace launcher {

void register_game_folder_commands(CommandTable& table) {
  table.add_task("select_game_folder", &select_game_folder);
  table.add_task("select_download_folder", &select_download_folder);
  table.add_at_once("launch_game", &launch_game);
  table.add_blocking("force_enable_addons", &force_enable_addons);
  table.add_blocking("delete_game_folder", &delete_game_folder);
}

}  // namespace launcher
