/*
 * Turns a stored name into an extraction plan, and offers extraction as a single call that opens
 * the archive and unpacks it.
 */
#include "launcher/zip/extract_zip.h"

#include <utility>

#include "launcher/platform/relative_path.h"
#include "launcher/zip/entry_plan.h"
#include "launcher/zip/opened_archive.h"

namespace launcher::zip {

namespace {

bool is_directory_name(std::string_view raw) { return !raw.empty() && (raw.back() == '/' || raw.back() == '\\'); }

}  // namespace

// Both fields come from the raw name, because the components no longer show a trailing separator:
// "a/b/" gives "a" and "b" with directory set.
EntryPlan plan_entry(std::string_view raw_name) {
  return {.components = safe_relative_components(raw_name), .directory = is_directory_name(raw_name)};
}

std::vector<std::string> safe_relative_components(std::string_view raw_name) {
  // A name that yields no result becomes an empty list, which marks the entry as one to skip.
  return platform::relative_components(raw_name, {.unsafe = platform::RelativePathRule::Unsafe::drop})
      .value_or(std::vector<std::string>());
}

Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target) {
  return extract_zip(archive, target, ExtractOptions{});
}

Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                     const ExtractOptions& options) {
  auto opened = OpenedArchive::open(archive);
  if (!opened) return failure(std::move(opened.error()));
  return opened->extract(target, options);
}

}  // namespace launcher::zip
