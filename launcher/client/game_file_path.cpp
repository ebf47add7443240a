#include "launcher/client/game_file_path.h"

namespace launcher {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool append_game_file_path(std::string& out, std::string_view relative) {
  if (relative.empty() || is_separator(relative.front())) return false;
  // "C:..." names another drive on Windows.
  if (relative.size() >= 2 && relative[1] == ':') return false;
  if (out.empty() || out.back() != '/') out += '/';
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !is_separator(relative[i])) {
      if (relative[i] == '\0') return false;
      continue;
    }
    if (relative.substr(start, i - start) == "..") return false;
    start = i + 1;
  }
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
