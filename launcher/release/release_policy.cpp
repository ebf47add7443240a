/*
 * Decides whether a release may be accepted, compares version texts, and looks up what a release
 * lists. release_refusal and version_later are plain functions of their arguments. VerifiedRelease
 * owns its record and hands out pointers into it, which are good only while that object lives.
 */
#include "launcher/release/release_policy.h"

#include <algorithm>
#include <vector>

namespace launcher {

namespace {

// The numbers of a dotted decimal version; nothing for any other text.
std::optional<std::vector<std::uint64_t>> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers{0};
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.' && digits > 0) {
      numbers.push_back(0);
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 18) {
      // The limit of 18 digits keeps each number below 10^18, so it cannot overflow 64 bits.
      numbers.back() = numbers.back() * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  return numbers;
}

}  // namespace

std::optional<ReleaseRefusal> release_refusal(const ReleaseRecord& release,
                                              std::optional<std::uint64_t> highest_accepted,
                                              std::chrono::system_clock::time_point now) {
  // The version is tested first, so a release both older and expired is reported as older.
  if (highest_accepted && release.release.version < *highest_accepted) return ReleaseRefusal::older;
  if (now >= release.release.expires) return ReleaseRefusal::expired;
  return std::nullopt;
}

bool version_later(std::string_view candidate, std::string_view own) {
  auto later = version_numbers(candidate);
  auto earlier = version_numbers(own);
  if (!later || !earlier) return false;
  // "1.2" and "1.2.0" name the same version.
  const std::size_t length = std::max(later->size(), earlier->size());
  later->resize(length, 0);
  earlier->resize(length, 0);
  // Vectors compare from the front, number by number: "1.10" against "1.9.3" is {1,10,0} against
  // {1,9,3}, later because 10 is above 9.
  return *later > *earlier;
}

VerifiedRelease::VerifiedRelease(ReleaseRecord record) : record_(std::move(record)) {
  // The map's keys are views of the paths in record_ and its values point at the entries there, so
  // client_files must not change after this. A copied map would still point into the first object,
  // which is why copying is deleted.
  files_.reserve(record_.client_files.size());
  for (const auto& file : record_.client_files) files_.emplace(file.path, &file);
}

const ReleaseFile* VerifiedRelease::client_file(std::string_view path) const {
  const auto found = files_.find(path);
  return found == files_.end() ? nullptr : found->second;
}

const ReleaseAddon* VerifiedRelease::addon(std::string_view folder) const {
  const auto found = std::find_if(record_.addons.begin(), record_.addons.end(),
                                  [folder](const ReleaseAddon& addon) { return addon.folder == folder; });
  return found == record_.addons.end() ? nullptr : &*found;
}

}  // namespace launcher
