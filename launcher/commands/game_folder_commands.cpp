// select_game_folder, select_download_folder, launch_game,
// force_enable_addons and delete_game_folder.

#include "launcher/commands/game_folder_commands.h"

#include <asio/use_awaitable.hpp>

#include "launcher/app/folder_picker.h"
#include "launcher/app/os_error.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/game/game_folder.h"
#include "launcher/game/utf8_text.h"
#include "launcher/state/settings_store.h"

namespace launcher {

// The executable test comes before the save, so a wrong pick leaves the stored path as it was.
asio::awaitable<GameFolderAnswer> select_game_folder(NoArgs, Context& ctx) {
  auto picking = async_pick_folder(ctx.host, texts::kGameFolderPickerTitle, asio::use_awaitable);
  const auto picked = co_await std::move(picking);
  if (!picked) co_return nullptr;
  // The stored path, the answer and the test below all use the same text.
  const auto folder = to_valid_utf8(*picked);
  if (!holds_game_executable(folder)) co_return error_answer(texts::kNoExecutableHere);

  // The callback changes game_path alone. The path is answered only once the save has succeeded; a
  // failed save answers with the error text instead.
  auto saved = update_settings([&](Settings& settings) { settings.game_path = folder; });
  if (!saved) co_return error_answer(texts::kSettingsNotSaved + saved.error());
  co_return ChosenGameFolder{.path = folder};
}

// Unlike select_game_folder, this neither tests the folder nor stores it: the page gets the text
// and has to keep it.
asio::awaitable<std::optional<std::string>> select_download_folder(NoArgs, Context& ctx) {
  auto picking = async_pick_folder(ctx.host, texts::kDownloadFolderPickerTitle, asio::use_awaitable);
  const auto folder = co_await std::move(picking);
  if (!folder) co_return std::nullopt;
  co_return to_valid_utf8(*folder);
}

std::variant<SuccessAnswer, ErrorAnswer> launch_game_command(const NoArgs&, Context& ctx) {
  const auto game_folder = configured_game_folder();
  if (!game_folder) return error_answer(game_folder.error());
  // The gate has to come before launch_game, because a refusal is of no use once the game is
  // running. Its own text goes to the player.
  if (auto allowed = gate_game_launch(ctx, *game_folder); !allowed) return error_answer(std::move(allowed.error()));
  auto launched = launch_game(*game_folder);
  if (launched) return SuccessAnswer{};
  // Only a missing executable has a fixed sentence. A game that was found but did not start leaves
  // the switch, and the error's own text is returned below.
  switch (launched.error().reason) {
    case LaunchFailure::Reason::no_executable:
      return error_answer(texts::kNoExecutable);
    case LaunchFailure::Reason::not_started:
      break;
  }
  return error_answer(std::move(launched.error().text));
}

// A missing game folder is not an error here, only a reason to skip.
std::variant<AddonsSkipped, AddonsSkippedWithReason, AddonsFixed> force_enable_addons(const NoArgs&, Context&) {
  const auto game_folder = configured_game_folder();
  if (!game_folder) return AddonsSkipped{};
  const auto fixed = enable_addons_in_accounts(*game_folder);
  // Tests whether there is a count, not whether it is above zero: a count of 0 is still answered
  // as AddonsFixed.
  if (!fixed) return AddonsSkippedWithReason{.reason = texts::kNoAccountFolder};
  return AddonsFixed{.fixed = *fixed};
}

std::variant<SuccessAnswer, ErrorAnswer> delete_game_folder(const DeleteGameFolderArgs& args, Context&) {
  // The name comes from the page, so it is tested before anything else happens;
  // delete_game_subfolder must not be reached with a name that this test refused.
  if (!is_deletable_game_subfolder(args.folder_name)) return error_answer(texts::kFolderNotDeletable);
  const auto game_folder = configured_game_folder();
  if (!game_folder) return error_answer(game_folder.error());
  auto removed = delete_game_subfolder(*game_folder, args.folder_name);
  if (!removed) {
    // For a folder named Cache the text reads "Не удалось удалить Cache: " and then the system's
    // reason.
    return error_answer(texts::kCouldNotDelete + args.folder_name + ": " + system_error_text(removed.error()));
  }
  return SuccessAnswer{};
}

}  // namespace launcher
