#pragma once

// The commands that work inside the game folder: folder selection, game
// start, add-on list repair and cleanup.

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"

namespace launcher {

inline constexpr const char* kNoGameFolderText = "Путь к игре не указан";
inline constexpr const char* kGameExecutableName = "Emberfall.exe";

asio::awaitable<Json> select_game_folder(NoArgs, Context& ctx);
asio::awaitable<Json> select_download_folder(NoArgs, Context& ctx);

Json launch_game(const NoArgs&, Context&);

Json force_enable_addons(const NoArgs&, Context&);

struct DeleteGameFolderArgs {
  std::string folder_name;

  static constexpr auto members = std::tuple{member("folderName", &DeleteGameFolderArgs::folder_name)};
};

Json delete_game_folder(const DeleteGameFolderArgs& args, Context&);

}  // namespace launcher
