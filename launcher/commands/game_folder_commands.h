/*
 * Declares the commands that choose the game and download folders, launch the game, enable add-ons
 * and delete a subfolder, with the records they use. Where a command can end in several ways, each
 * ending is a type of its own in a variant. The two pickers are coroutines because they wait for
 * the player; the other commands finish before they return.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"

namespace launcher {

struct ChosenGameFolder {
  std::string path;

  static constexpr const char* meaning = "chosen and saved";
  static constexpr auto members = std::tuple{member("path", &ChosenGameFolder::path)};
};

// null: the player cancelled the picker.
using GameFolderAnswer = std::variant<std::nullptr_t, ChosenGameFolder, ErrorAnswer>;

// Has no reason field, and that is how the page can tell this case from AddonsSkippedWithReason.
struct AddonsSkipped {
  bool skipped = true;

  static constexpr const char* meaning = "no game folder set";
  static constexpr auto members = std::tuple{member("skipped", &AddonsSkipped::skipped)};
};

struct AddonsSkippedWithReason {
  bool skipped = true;
  std::string reason;

  static constexpr const char* meaning = "the game folder has no account folder";
  static constexpr auto members = std::tuple{
      member("skipped", &AddonsSkippedWithReason::skipped),
      member("reason", &AddonsSkippedWithReason::reason),
  };
};

// There is no skipped field here, so the fields present tell the page which of the three answers
// it got.
struct AddonsFixed {
  unsigned fixed = 0;

  static constexpr const char* meaning = "how many add-on lists were rewritten";
  static constexpr auto members = std::tuple{member("fixed", &AddonsFixed::fixed)};
};

// Names a folder inside the game folder; the game folder itself comes from the settings and not
// from the page.
struct DeleteGameFolderArgs {
  std::string folder_name;

  static constexpr auto members = std::tuple{member("folderName", &DeleteGameFolderArgs::folder_name)};
};

asio::awaitable<GameFolderAnswer> select_game_folder(NoArgs, Context& ctx);
// Nothing: the player cancelled the picker.
asio::awaitable<std::optional<std::string>> select_download_folder(NoArgs, Context& ctx);
std::variant<SuccessAnswer, ErrorAnswer> launch_game_command(const NoArgs&, Context&);
std::variant<AddonsSkipped, AddonsSkippedWithReason, AddonsFixed> force_enable_addons(const NoArgs&, Context&);
std::variant<SuccessAnswer, ErrorAnswer> delete_game_folder(const DeleteGameFolderArgs& args, Context&);

}  // namespace launcher
