/*
 * Builds the publishing record of an add-on from its folder. read_addon takes the folder's own
 * name, checks it, lists the files, and then needs a version; the first step that fails ends the
 * reading with an error. Only the title is optional.
 */
#include "launcher/publish/addon_source.h"

#include <sstream>

#include "launcher/game/addon_check.h"
#include "launcher/game/utf8_text.h"
#include "launcher/platform/file_io.h"
#include "launcher/publish/published_name.h"

namespace launcher::publish {

namespace {

constexpr std::string_view kTitleLine = "## Title:";

std::optional<std::string> toc_title(const std::filesystem::path& toc) {
  const auto text = platform::read_whole_file(toc);
  // An unreadable or wrongly encoded file just means no title, so the caller falls back to the
  // folder's name.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (!line.starts_with(kTitleLine)) continue;
    const std::string_view title = trim_unicode_white_space(std::string_view(line).substr(kTitleLine.size()));
    // A blank title line does not end the search; a later one may still fill it.
    if (!title.empty()) return std::string(title);
  }
  return std::nullopt;
}

}  // namespace

Result<AddonSource> read_addon(const std::filesystem::path& given) {
  std::filesystem::path folder = given.lexically_normal();
  // "Addons/Foo/" keeps its trailing slash when normalized and so has an empty file name; its
  // parent path is "Addons/Foo", which gives "Foo".
  if (folder.filename().empty()) folder = folder.parent_path();
  AddonSource addon;
  addon.folder = folder.filename().string();
  if (auto checked = check_published_name(addon.folder); !checked) {
    return failure("the add-on folder " + given.string() + ": " + checked.error());
  }
  auto files = list_files(folder);
  if (!files) return failure(files.error());
  if (files->empty()) return failure("the add-on folder " + given.string() + " holds no files");
  addon.files = std::move(*files);
  const auto version = installed_addon_version(folder);
  if (!version) {
    return failure("the add-on folder " + given.string() +
                   " has no readable table-of-contents file with a \"## Version:\" line");
  }
  addon.version = *version;
  addon.name = toc_title(folder / (addon.folder + ".toc")).value_or(addon.folder);
  return addon;
}

}  // namespace launcher::publish
