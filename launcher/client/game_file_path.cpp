/*
 * Checks the published path before touching out, then joins it and turns its backslashes into
 * slashes.
 */
#include "launcher/client/game_file_path.h"

#include "launcher/platform/relative_path.h"

namespace launcher {

bool append_game_file_path(std::string& out, std::string_view relative) {
  if (!platform::is_safe_relative_path(relative, {.unsafe = platform::RelativePathRule::Unsafe::refuse})) {
    return false;
  }
  if (out.empty() || out.back() != '/') out += '/';
  // The published text is kept as it stands, "\\" read as "/".
  const std::size_t first = out.size();
  out.append(relative);
  for (std::size_t i = first; i < out.size(); ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return true;
}

std::optional<std::string> game_file_path(std::string_view game_folder, std::string_view relative) {
  std::string out(game_folder);
  if (!append_game_file_path(out, relative)) return std::nullopt;
  return out;
}

}  // namespace launcher
