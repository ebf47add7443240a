#pragma once

// The work inside the game folder: finding and starting the game, removing
// its cache folders and keeping the in-house add-ons enabled.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr const char* kGameExecutableName = "Emberfall.exe";

// True when the folder holds an entry named Emberfall.exe.
bool holds_game_executable(const std::string& folder);

struct LaunchFailure {
  enum class Reason {
    no_executable,  // no Emberfall.exe in the game folder
    not_started,    // the system refused to start it, as `text` says
  };
  Reason reason;
  std::string text;
};

// Starts Emberfall.exe from the game folder and lets it run.
std::expected<void, LaunchFailure> launch_game(const std::string& game_folder);

// Only "Cache" and "WTF", byte for byte, may be deleted.
bool is_deletable_game_subfolder(std::string_view name);

// Empties and removes that folder of the game folder; one that is not there
// is already gone. The error is the system error number.
std::expected<void, int> delete_game_subfolder(const std::string& game_folder, const std::string& name);

// Enables the in-house add-ons in the add-on list of every account under
// WTF/Account and gives how many lists were rewritten (or tried); nothing
// when the game folder has no WTF/Account.
std::optional<unsigned> enable_addons_in_accounts(const std::string& game_folder);

}  // namespace launcher
