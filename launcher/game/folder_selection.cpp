// select_game_folder and select_download_folder.

#include <asio/use_awaitable.hpp>
#include <filesystem>

#include "launcher/game/folder_picker.h"
#include "launcher/game/game_commands.h"
#include "launcher/game/utf8_text.h"
#include "launcher/platform/file_info.h"
#include "launcher/state/settings_store.h"

namespace launcher {

namespace {

constexpr const char* kGameFolderTitle = "Выберите папку с игрой (где лежит Emberfall.exe)";
constexpr const char* kDownloadFolderTitle = "Выберите папку для загрузки клиента";
constexpr const char* kNoExecutableHereText = "Emberfall.exe не найден в этой папке";

}  // namespace

asio::awaitable<Json> select_game_folder(NoArgs, Context& ctx) {
  auto picking = async_pick_folder(ctx.host, kGameFolderTitle, asio::use_awaitable);
  const auto picked = co_await std::move(picking);
  if (!picked) co_return nullptr;
  // The stored path, the answer and the test below all use the same text.
  const auto folder = to_valid_utf8(*picked);

  // Anything of that name counts, a folder included, as on the system the
  // game was made for.
  const auto executable = std::filesystem::path(folder) / kGameExecutableName;
  if (!platform::exists(executable)) co_return Json{{"error", kNoExecutableHereText}};

  update_settings([&](Settings& settings) { settings.game_path = folder; });
  co_return Json{{"path", folder}};
}

asio::awaitable<Json> select_download_folder(NoArgs, Context& ctx) {
  auto picking = async_pick_folder(ctx.host, kDownloadFolderTitle, asio::use_awaitable);
  const auto folder = co_await std::move(picking);
  if (!folder) co_return nullptr;
  co_return Json(to_valid_utf8(*folder));
}

}  // namespace launcher
