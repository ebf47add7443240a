#include "launcher/zip/extract_zip.h"

#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/relative_path.h"
#include "launcher/zip/zip_reader.h"

namespace launcher {

namespace {

bool is_directory_name(std::string_view raw) { return !raw.empty() && (raw.back() == '/' || raw.back() == '\\'); }

}  // namespace

std::vector<std::string> safe_relative_components(std::string_view raw_name) {
  return platform::relative_components(raw_name, {.unsafe = platform::RelativePathRule::Unsafe::drop})
      .value_or(std::vector<std::string>());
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
  (void)platform::remove_file(archive);
  return {};
}

}  // namespace launcher
