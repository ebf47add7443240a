// Keeps the in-house add-ons enabled in the add-on list of every account
// under WTF/Account.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/game/addon_list_text.h"
#include "launcher/game/game_folder.h"
#include "launcher/game/utf8_text.h"
#include "launcher/state/file_io.h"

namespace launcher {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when the list was rewritten (or a rewrite was tried).
bool repair_account(const std::filesystem::path& account) {
  const auto list = account / "AddOns.txt";
  struct stat info {};
  if (::stat(list.c_str(), &info) != 0) return false;  // never created here
  const auto text = read_whole_file(list);
  if (!text || !is_valid_utf8(*text)) return false;
  const auto enabled = enable_in_house_addons(*text);
  if (!enabled) return false;
  // A linked list is rewritten where it lies, the link staying a link.
  const auto target = final_link_target(list);
  if (!target) return true;
  // A list the player made read-only is not writable, so it stays as it is;
  // like any failed write it is still counted.
  if (::access(target->c_str(), W_OK) != 0) return true;
  // The new content replaces the old in one step, keeping the list's
  // permissions, so a failed write never leaves the player's list cut
  // short. A failure is still counted. A folder that takes no new file
  // leaves only the write in place.
  if (::access(target->parent_path().c_str(), W_OK) != 0) {
    (void)overwrite_file_content(*target, *enabled);
  } else {
    (void)replace_file_content(*target, *enabled);
  }
  return true;
}

}  // namespace

std::optional<unsigned> enable_addons_in_accounts(const std::string& game_folder) {
  const auto root = std::filesystem::path(game_folder) / "WTF" / "Account";
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return std::nullopt;

  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return 0u;
  unsigned fixed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == "SavedVariables") continue;
    const auto account = root / name;
    if (is_folder(account) && repair_account(account)) ++fixed;
  }
  ::closedir(dir);
  return fixed;
}

}  // namespace launcher
