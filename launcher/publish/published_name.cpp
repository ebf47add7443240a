#include "launcher/publish/published_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "launcher/game/utf8_text.h"

namespace launcher::publish {

namespace {

// ZIP stores a name's length in 16 bits; Windows allows 255 UTF-16 units in
// one name, which the same count of UTF-8 bytes never exceeds.
constexpr std::size_t kMaxPathBytes = 65535;
constexpr std::size_t kMaxNameBytes = 255;

// Devices Windows opens in place of a file of that name, whatever follows
// the first dot.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string quoted(std::string_view path) { return "\"" + to_valid_utf8(path) + "\""; }

// Why a single name cannot be published, or nothing.
std::string name_fault(std::string_view name) {
  if (name.empty()) return "has an empty name";
  if (name == "." || name == "..") return R"(has a "." or ".." name)";
  if (name.size() > kMaxNameBytes) return "has a name longer than 255 bytes";
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    // Windows refuses these in names; "%", "#" and "?" would end or change
    // the URL the launcher makes by appending the path to the base URL.
    if (std::string_view("<>:\"\\|*?#%").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::string("holds \"") + static_cast<char>(c) + "\", which a Windows name or a URL cannot carry";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "has a name ending in a dot or a blank, which Windows drops";
  if (name.front() == ' ') return "has a name starting with a blank";
  const std::string stem = lower_ascii(name.substr(0, name.find('.')));
  if (std::ranges::find(kDeviceNames, std::string_view(stem)) != kDeviceNames.end()) {
    return "has a name Windows keeps for a device (" + stem + ")";
  }
  return {};
}

}  // namespace

Result<> check_published_path(std::string_view path) {
  if (!is_valid_utf8(path)) return failure("the path " + quoted(path) + " is not UTF-8");
  if (path.size() > kMaxPathBytes)
    return failure("the path " + quoted(path.substr(0, 80)) + "... is too long for a ZIP archive");
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string fault = name_fault(path.substr(begin, end - begin));
    if (!fault.empty()) return failure("the path " + quoted(path) + " " + fault);
    if (end == path.size()) return {};
    begin = end + 1;
  }
}

Result<> check_published_name(std::string_view name) {
  if (!is_valid_utf8(name)) return failure("the name " + quoted(name) + " is not UTF-8");
  if (name.find('/') != std::string_view::npos) return failure("the name " + quoted(name) + " holds \"/\"");
  const std::string fault = name_fault(name);
  if (!fault.empty()) return failure("the name " + quoted(name) + " " + fault);
  return {};
}

Result<> check_distinct_on_windows(std::span<const std::string> paths) {
  std::map<std::string, const std::string*> seen;
  for (const std::string& path : paths) {
    const auto [at, added] = seen.emplace(lower_ascii(path), &path);
    if (!added) {
      return failure("the paths " + quoted(*at->second) + " and " + quoted(path) +
                     " name the same file on Windows, which ignores case");
    }
  }
  return {};
}

}  // namespace launcher::publish
