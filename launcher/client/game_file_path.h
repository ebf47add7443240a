#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The local path of a client file named by the manifest: the game folder
// joined with the published relative path, "\" read as a separator as on
// Windows. Nothing for a path that could leave the game folder (absolute,
// a drive prefix, a ".." component) or that no file can have (empty, NUL).
// Links already in the game folder are the player's and are followed as
// launcher/platform/player_links.h lays down.
std::optional<std::string> game_file_path(std::string_view game_folder, std::string_view relative);

// Appends the same join to out (which already holds the game folder);
// false, with out unspecified, for a path that is refused.
bool append_game_file_path(std::string& out, std::string_view relative);

}  // namespace launcher
