#pragma once

// What a verified release lets through: whether it may replace the one
// accepted before, and the signed entry a file, add-on or installer the page
// names must match.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "launcher/release/release_record.h"

namespace launcher {

enum class ReleaseRefusal {
  older,    // its version is below the highest accepted: an old release replayed
  expired,  // its expiry has passed
};

// Why release must not be accepted now, given the highest version accepted
// before (nothing when none was); nothing when it may. The same version
// again is accepted: the page asks for the manifest more than once.
std::optional<ReleaseRefusal> release_refusal(const ReleaseRecord& release,
                                              std::optional<std::uint64_t> highest_accepted,
                                              std::chrono::system_clock::time_point now);

// True when candidate, dotted decimal numbers ("1.10.0"), names a later
// version than own; a text that is not such numbers is never later.
bool version_later(std::string_view candidate, std::string_view own);

// A verified release, its client files found by path in constant time (a
// check names every file of the client).
class VerifiedRelease {
 public:
  explicit VerifiedRelease(ReleaseRecord record);
  VerifiedRelease(const VerifiedRelease&) = delete;
  VerifiedRelease& operator=(const VerifiedRelease&) = delete;

  const ReleaseRecord& record() const { return record_; }
  // The signed entry of a path of client.files, or of an add-on's folder;
  // nullptr when the release does not list it.
  const ReleaseFile* client_file(std::string_view path) const;
  const ReleaseAddon* addon(std::string_view folder) const;

 private:
  ReleaseRecord record_;
  std::unordered_map<std::string_view, const ReleaseFile*> files_;
};

}  // namespace launcher
