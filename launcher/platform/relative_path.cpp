#include "launcher/platform/relative_path.h"

namespace launcher::platform {

namespace {

using Unsafe = RelativePathRule::Unsafe;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of a Windows path prefix ("C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\.\device") or root, which names no folder
// below the target.
std::size_t prefix_length(std::string_view name) {
  auto skip_components = [&](std::size_t from, int count) {
    std::size_t at = from;
    for (int i = 0; i < count && at < name.size(); ++i) {
      while (at < name.size() && !is_separator(name[at])) ++at;
      if (i + 1 < count && at < name.size()) ++at;
    }
    return at;
  };
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    if (name.size() >= 4 && (name[2] == '?' || name[2] == '.') && is_separator(name[3])) {
      const std::string_view rest = name.substr(4);
      if (name[2] == '?' && rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
        return skip_components(8, 2);
      }
      return skip_components(4, 1);
    }
    return skip_components(2, 2);
  }
  const auto letter = static_cast<unsigned char>(name.empty() ? 0 : name[0]);
  if (name.size() >= 2 && name[1] == ':' && ((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z')) return 2;
  return 0;
}

bool is_single_name(std::string_view name) {
  // A NUL would end the name early at the system call ("..\0x" is "..").
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// The rule itself; components are collected when out is given.
bool read_components(std::string_view name, RelativePathRule rule, std::vector<std::string>* out) {
  if (rule.single_name) {
    if (!is_single_name(name)) return false;
    if (out != nullptr) out->emplace_back(name);
    return true;
  }
  if (rule.unsafe == Unsafe::refuse) {
    if (name.empty() || is_separator(name.front())) return false;
    // Refusing errs on the safe side: any "X:" start is taken for a drive.
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string_view::npos) return false;
  } else {
    name = name.substr(0, name.find('\0'));
    name.remove_prefix(prefix_length(name));
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == ".." && rule.unsafe == Unsafe::refuse) return false;
    if (out != nullptr && !part.empty() && part != "." && part != "..") out->emplace_back(part);
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> relative_components(std::string_view name, RelativePathRule rule) {
  std::vector<std::string> components;
  if (!read_components(name, rule, &components)) return std::nullopt;
  return components;
}

bool is_safe_relative_path(std::string_view name, RelativePathRule rule) {
  return read_components(name, rule, nullptr);
}

}  // namespace launcher::platform
