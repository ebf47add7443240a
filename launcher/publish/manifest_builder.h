#pragma once

// The manifest a release publishes: the members this program manages, laid
// over the members of the earlier manifest that it does not (a message of the
// day, say), which pass through as they were.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/publish/client_tree.h"

namespace launcher::publish {

struct FileRecord {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct AddonRecord {
  std::string name;
  std::string version;
  std::string folder;
  std::string url;
  std::string sha256;
};

struct LauncherRecord {
  std::string version;
  std::string url;
  std::string sha256;
  std::optional<std::string> signature;  // the installer signature, base64
};

struct ManifestParts {
  std::int64_t release_version = 0;
  std::string expires;  // RFC 3339
  std::string base_url;
  std::vector<PublishedFile> files;
  std::map<std::string, FileRecord> block_maps;  // by client file path; a file without one has no "blocks"
  std::optional<FileRecord> archive;
  std::vector<AddonRecord> addons;
  std::optional<LauncherRecord> launcher;
};

// The members written from ManifestParts; an earlier manifest's values of
// these are dropped even when this release has none.
inline constexpr std::string_view kManagedMembers[] = {
    "release", "client", "addons", "launcher_version", "launcher_url", "launcher_sha256", "launcher_signature"};

// Refuses an earlier manifest that is not a JSON object: its members could
// not be kept.
Result<> check_previous_manifest(std::string_view text);

// The release number of an earlier manifest, when it has one.
std::optional<std::int64_t> previous_release_version(std::string_view previous);

// The manifest's exact bytes. previous may be empty (no earlier manifest).
std::string build_manifest(std::string_view previous, const ManifestParts& parts);

}  // namespace launcher::publish
