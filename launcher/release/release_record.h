#pragma once

// The signed release: what a verified manifest says the launcher may fetch,
// install and run. Read from the manifest's exact bytes once their signature
// holds (manifest_signature.h); members this reader does not name (such as
// "motd") are left to the page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// "release": {"version": 7, "expires": "2027-01-31T00:00:00Z"}
struct ReleaseStamp {
  std::uint64_t version = 0;
  std::chrono::sys_seconds expires;
};

// A file as the release names it; sha256 is 64 lowercase hexadecimal digits.
struct ReleaseBlob {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// One of "client.files". blocks: the file's block map for delta updates
// (docs/block-map.md); the release gates take only this one from the page.
struct ReleaseFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<ReleaseBlob> blocks;
};

// One of "addons"; the first four members are those the page has always read.
struct ReleaseAddon {
  std::string name;
  std::string version;
  std::string folder;
  std::string url;
  std::string sha256;
};

// "launcher_version" (dotted decimal numbers), "launcher_url",
// "launcher_sha256": given together or not at all.
struct ReleaseLauncher {
  std::string version;
  std::string url;
  std::string sha256;
};

struct ReleaseRecord {
  ReleaseStamp release;
  std::optional<ReleaseLauncher> launcher;
  std::string client_base_url;
  std::vector<ReleaseFile> client_files;      // paths unique
  std::optional<ReleaseBlob> client_archive;  // "client.archive"
  std::vector<ReleaseAddon> addons;           // folders unique; none when "addons" is absent
};

enum class ReleaseRecordFault {
  not_json,    // not one strict JSON text
  missing,     // a required member is absent
  wrong_type,  // a member of the wrong JSON type (a fraction or a negative size included)
  bad_value,   // the right type, the wrong value (a digest that is not 64 lowercase hex digits, an empty URL, a
               // time that is not RFC 3339, a path or folder given twice)
  repeated,    // a member name given twice in one object: readers would disagree on which counts
};

struct ReleaseRecordError {
  ReleaseRecordFault fault = ReleaseRecordFault::not_json;
  std::string member;  // where, as "client.files[3].sha256"; empty for not_json
};

// "client.files[3].sha256: not 64 lowercase hexadecimal digits", for logs and
// the publisher's messages.
std::string describe(const ReleaseRecordError& error);

// Reads the release from the manifest's bytes. Any input gives a record or an
// error, in time linear in its size.
std::expected<ReleaseRecord, ReleaseRecordError> read_release_record(std::string_view manifest_bytes);

}  // namespace launcher
