#include "launcher/zip/extract_zip.h"

#include <system_error>

#include "launcher/zip/zip_reader.h"
#include "launcher/platform/archive_files.h"

namespace launcher {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_directory_name(std::string_view raw) { return !raw.empty() && is_separator(raw.back()); }

// Length of a Windows path prefix ("C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\.\device"), which names no folder below the target.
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

}  // namespace

std::vector<std::string> safe_relative_components(std::string_view raw_name) {
  raw_name = raw_name.substr(0, raw_name.find('\0'));
  raw_name.remove_prefix(prefix_length(raw_name));
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= raw_name.size()) {
    std::size_t end = start;
    while (end < raw_name.size() && !is_separator(raw_name[end])) ++end;
    const std::string_view part = raw_name.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target) {
  {
    auto file = platform::InputFile::open(archive);
    if (!file) return failure(file.error());
    auto reader = zip::ZipReader::open(std::move(*file));
    if (!reader) return failure(reader.error());
    platform::OutputTree tree(target);
    for (std::size_t i = 0; i < reader->size(); ++i) {
      auto name = reader->open_entry(i);
      if (!name) return failure(name.error());
      const std::vector<std::string> components = safe_relative_components(*name);
      // A name such as "..", "C:" or "./" names the target itself: there is
      // nothing of its own to write, and the target must stay a folder.
      if (components.empty()) continue;
      if (is_directory_name(*name)) {
        tree.make_directories(components);
        continue;
      }
      auto output = tree.create_file(components);
      if (!output) return failure(output.error());
      auto copied = reader->read_entry([&output](std::string_view chunk) { return output->write(chunk); });
      if (!copied) return copied;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
  return {};
}

}  // namespace launcher
