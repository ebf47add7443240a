#include "launcher/game/addon_check.h"

#include <system_error>

#include "launcher/state/file_io.h"

namespace launcher {

namespace {

constexpr std::string_view kVersionPrefix = "## Version:";
constexpr std::string_view kLowerVersionPrefix = "## version:";

// Decodes one UTF-8 sequence at text[at]; nothing for an invalid one.
std::optional<char32_t> decode_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (!decode_at(text, at, length)) return false;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty()) {
    auto c = decode_at(text, 0, length);
    if (!c || !is_unicode_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto c = decode_at(text, start, length);
    if (!c || !is_unicode_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

bool has_toc_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "toc") == 0;
}

}  // namespace

bool is_plain_folder_name(std::string_view folder) {
  return !folder.empty() && folder != "." && folder != ".." && folder.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::string> version_line_value(std::string_view line) {
  if (line.size() < kVersionPrefix.size()) return std::nullopt;
  if (!line.starts_with(kVersionPrefix) && !line.starts_with(kLowerVersionPrefix)) return std::nullopt;
  return std::string(trim_unicode(line.substr(kVersionPrefix.size())));
}

std::optional<std::string> installed_addon_version(const std::filesystem::path& addon_folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(addon_folder, error);
  if (error) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;  // the listing broke off: nothing more to read
    if (!has_toc_extension(it->path().filename().string())) continue;
    auto text = read_whole_file(it->path());
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    std::string_view rest = *text;
    while (true) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (auto version = version_line_value(line)) return version;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return std::nullopt;
}

Json addon_statuses(const std::filesystem::path& addons_folder, std::span<const AddonInfo> addons) {
  Json answer = Json::array();
  for (const AddonInfo& addon : addons) {
    std::optional<std::string> local;
    if (is_plain_folder_name(addon.folder)) {
      const std::filesystem::path folder = addons_folder / addon.folder;
      std::error_code error;
      const auto status = std::filesystem::status(folder, error);
      if (!error && status.type() != std::filesystem::file_type::not_found) local = installed_addon_version(folder);
    }
    answer.push_back(Json{{"name", addon.name},
                          {"folder", addon.folder},
                          {"local_version", local ? Json(*local) : Json(nullptr)},
                          {"remote_version", addon.version},
                          {"needs_update", !local || *local != addon.version},
                          {"url", addon.url}});
  }
  return answer;
}

}  // namespace launcher
