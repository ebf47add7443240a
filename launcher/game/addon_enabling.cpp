// Keeps the in-house add-ons enabled in the add-on list of every account
// under WTF/Account.

#include <filesystem>

#include "launcher/game/addon_list_text.h"
#include "launcher/game/game_folder.h"
#include "launcher/game/utf8_text.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/platform/folder_walk.h"

namespace launcher {

namespace {

bool is_folder(const std::filesystem::path& path) {
  const auto info = platform::file_info(path);
  return info && info->kind == platform::FileKind::folder;
}

// True when the list was rewritten.
bool repair_account(const std::filesystem::path& account) {
  const auto list = account / "AddOns.txt";
  if (!platform::exists(list)) return false;  // never created here
  const auto text = platform::read_whole_file(list);
  if (!text || !is_valid_utf8(*text)) return false;
  const auto enabled = enable_in_house_addons(*text);
  if (!enabled) return false;
  // A linked list is rewritten where it lies, the link staying a link.
  const auto target = platform::final_link_target(list);
  if (!target) return false;
  // A list the player made read-only stays as it is.
  if (!platform::is_writable(*target)) return false;
  // The new content replaces the old in one step, keeping the list's
  // permissions, so a failed write never leaves the player's list cut
  // short; only a list that was written counts. A folder that takes no new
  // file leaves only the write in place.
  const auto written = platform::is_writable(target->parent_path())
                           ? platform::replace_file_content(*target, *enabled)
                           : platform::overwrite_file_content(*target, *enabled);
  return written.has_value();
}

}  // namespace

std::optional<unsigned> enable_addons_in_accounts(const std::string& game_folder) {
  const auto root = std::filesystem::path(game_folder) / "WTF" / "Account";
  if (!platform::exists(root)) return std::nullopt;

  // A listing that cannot be started fixes nothing; one that breaks off
  // keeps what it fixed.
  unsigned fixed = 0;
  (void)platform::walk_folder(root, [&](const platform::FolderEntry& entry) {
    if (entry.name == "SavedVariables") return true;
    const auto account = root / entry.name;
    if (is_folder(account) && repair_account(account)) ++fixed;
    return true;
  });
  return fixed;
}

}  // namespace launcher
