#include "launcher/game/addon_list_text.h"

#include <vector>

#include "launcher/game/utf8_text.h"

namespace launcher {

namespace {

// Lines as the game writes them: a line ends at a line feed (with the
// carriage return before it); the empty rest after a final line feed is no
// line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// Only A to Z are compared without case; every other byte must match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> enable_in_house_addons(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  bool changed = false;
  for (const std::string_view name : kInHouseAddons) {
    const std::string disabled = std::string(name) + ": disabled";
    const std::string enabled = std::string(name) + ": enabled";
    bool found = false;
    for (auto& line : lines) {
      const std::string_view entry = trim_unicode_white_space(line);
      if (equals_ignoring_ascii_case(entry, disabled)) {
        line = enabled;
        changed = true;
        found = true;
        break;
      }
      if (equals_ignoring_ascii_case(entry, enabled)) {
        found = true;
        break;
      }
    }
    if (!found) {
      lines.push_back(enabled);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;

  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) result += '\n';
    result += lines[i];
  }
  return result;
}

}  // namespace launcher
