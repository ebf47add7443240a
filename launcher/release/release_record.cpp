/*
 * Turns manifest bytes into a ReleaseRecord, or into the first fault found and the member it
 * concerns. read_release_record parses the JSON, refuses repeated members, then reads the release
 * stamp, the launcher, the client and the add-ons in that order. These section readers rest on
 * small ones such as text_member and count_member, which check presence and type and name a member
 * by its path, such as "client.files[3].size". A fault passes up unchanged through std::expected,
 * and reading stops there.
 */
#include "launcher/release/release_record.h"

#include <set>

#include "launcher/app/json.h"
#include "launcher/app/strict_json.h"
#include "launcher/release/rfc3339_time.h"

namespace launcher {

namespace {

using Failed = std::unexpected<ReleaseRecordError>;

// The result carries no value type, so readers with different results can all return it directly.
Failed fault(ReleaseRecordFault kind, std::string member) {
  return Failed(ReleaseRecordError{.fault = kind, .member = std::move(member)});
}

// An empty object name means the root: "" and "addons" give "addons", while "release" and
// "version" give "release.version".
std::string member_path(const std::string& object, std::string_view name) {
  return object.empty() ? std::string(name) : object + "." + std::string(name);
}

// The member of object, which must be a JSON object; nullptr when it is absent.
const Json* find_member(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// On success the pointer is not null and points into the parsed JSON, so it must not outlive it. A
// member holding JSON null counts as present, and fails later on its type.
std::expected<const Json*, ReleaseRecordError> required(const Json& object, const std::string& where,
                                                        std::string_view name) {
  const Json* value = find_member(object, name);
  if (value == nullptr) return fault(ReleaseRecordFault::missing, member_path(where, name));
  return value;
}

std::expected<std::string, ReleaseRecordError> text_member(const Json& object, const std::string& where,
                                                           std::string_view name) {
  auto value = required(object, where, name);
  if (!value) return Failed(value.error());
  if (!(*value)->is_string()) return fault(ReleaseRecordFault::wrong_type, member_path(where, name));
  auto text = (*value)->get<std::string>();
  // Empty text is refused here once, so a field read through this function is not empty.
  if (text.empty()) return fault(ReleaseRecordFault::bad_value, member_path(where, name));
  return text;
}

std::expected<std::uint64_t, ReleaseRecordError> count_member(const Json& object, const std::string& where,
                                                              std::string_view name) {
  auto value = required(object, where, name);
  if (!value) return Failed(value.error());
  // A negative integer is number_integer and a fraction number_float: both refused.
  if (!(*value)->is_number_unsigned()) return fault(ReleaseRecordFault::wrong_type, member_path(where, name));
  return (*value)->get<std::uint64_t>();
}

// Only lower-case digits pass. verify_release compares digests as plain text, where "AB" and "ab"
// would differ.
bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<std::string, ReleaseRecordError> digest_member(const Json& object, const std::string& where,
                                                             std::string_view name) {
  auto text = text_member(object, where, name);
  // When text already holds a fault, the test is skipped and that fault is returned as it is.
  if (text && !is_sha256_text(*text)) return fault(ReleaseRecordFault::bad_value, member_path(where, name));
  return text;
}

// Dotted decimal numbers ("1.4.2"), as the launcher's own version is written.
bool is_version_text(std::string_view text) {
  // Counts the digits of the current number only, so ".1", "1..2" and "1." are refused. Nine
  // digits at most also stay within the 18 that version_numbers accepts.
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 9) {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0;
}

std::expected<const Json*, ReleaseRecordError> object_member(const Json& object, const std::string& where,
                                                             std::string_view name) {
  auto value = required(object, where, name);
  if (value && !(*value)->is_object()) return fault(ReleaseRecordFault::wrong_type, member_path(where, name));
  return value;
}

// Reads both a file's block map and the client archive. where is the path of the value itself, so
// a value that is not an object is reported under its own name.
std::expected<ReleaseBlob, ReleaseRecordError> blob_of(const Json& value, const std::string& where) {
  if (!value.is_object()) return fault(ReleaseRecordFault::wrong_type, where);
  auto url = text_member(value, where, "url");
  if (!url) return Failed(url.error());
  auto size = count_member(value, where, "size");
  if (!size) return Failed(size.error());
  auto sha256 = digest_member(value, where, "sha256");
  if (!sha256) return Failed(sha256.error());
  return ReleaseBlob{.url = std::move(*url), .size = *size, .sha256 = std::move(*sha256)};
}

std::expected<ReleaseStamp, ReleaseRecordError> stamp_of(const Json& root) {
  auto release = object_member(root, "", "release");
  if (!release) return Failed(release.error());
  auto version = count_member(**release, "release", "version");
  if (!version) return Failed(version.error());
  auto expires_text = text_member(**release, "release", "expires");
  if (!expires_text) return Failed(expires_text.error());
  // Text that is no valid time is a bad value, not a wrong type, as the member did hold a string.
  const auto expires = parse_rfc3339_time(*expires_text);
  if (!expires) return fault(ReleaseRecordFault::bad_value, "release.expires");
  return ReleaseStamp{.version = *version, .expires = *expires};
}

std::expected<std::optional<ReleaseLauncher>, ReleaseRecordError> launcher_of(const Json& root) {
  // The three members come together or not at all. With launcher_url alone, this test does not
  // return, and launcher_version is then reported as missing.
  if (find_member(root, "launcher_version") == nullptr && find_member(root, "launcher_url") == nullptr &&
      find_member(root, "launcher_sha256") == nullptr) {
    return std::nullopt;
  }
  auto version = text_member(root, "", "launcher_version");
  if (!version) return Failed(version.error());
  if (!is_version_text(*version)) return fault(ReleaseRecordFault::bad_value, "launcher_version");
  auto url = text_member(root, "", "launcher_url");
  if (!url) return Failed(url.error());
  auto sha256 = digest_member(root, "", "launcher_sha256");
  if (!sha256) return Failed(sha256.error());
  return ReleaseLauncher{.version = std::move(*version), .url = std::move(*url), .sha256 = std::move(*sha256)};
}

std::expected<ReleaseFile, ReleaseRecordError> file_of(const Json& value, const std::string& where) {
  if (!value.is_object()) return fault(ReleaseRecordFault::wrong_type, where);
  auto path = text_member(value, where, "path");
  if (!path) return Failed(path.error());
  auto size = count_member(value, where, "size");
  if (!size) return Failed(size.error());
  auto sha256 = digest_member(value, where, "sha256");
  if (!sha256) return Failed(sha256.error());
  ReleaseFile file{.path = std::move(*path), .size = *size, .sha256 = std::move(*sha256), .blocks = std::nullopt};
  // Absent blocks are fine, but once the member is there it must be complete: a null or partial
  // one fails the whole file entry.
  if (const Json* blocks = find_member(value, "blocks")) {
    auto blob = blob_of(*blocks, member_path(where, "blocks"));
    if (!blob) return Failed(blob.error());
    file.blocks = std::move(*blob);
  }
  return file;
}

std::expected<void, ReleaseRecordError> read_client(const Json& root, ReleaseRecord& record) {
  auto client = object_member(root, "", "client");
  if (!client) return Failed(client.error());
  auto base_url = text_member(**client, "client", "base_url");
  if (!base_url) return Failed(base_url.error());
  record.client_base_url = std::move(*base_url);

  auto files = required(**client, "client", "files");
  if (!files) return Failed(files.error());
  if (!(*files)->is_array()) return fault(ReleaseRecordFault::wrong_type, "client.files");
  std::set<std::string_view> paths;
  record.client_files.reserve((*files)->size());
  for (std::size_t i = 0; i < (*files)->size(); ++i) {
    const std::string where = "client.files[" + std::to_string(i) + "]";
    auto file = file_of((**files)[i], where);
    if (!file) return Failed(file.error());
    record.client_files.push_back(std::move(*file));
  }
  // After the vector stops growing, so that the views stay valid.
  for (std::size_t i = 0; i < record.client_files.size(); ++i) {
    // insert reports false when the path is already in the set. If entries 0 and 2 share a path,
    // the fault names client.files[2].path, the later one.
    if (!paths.insert(record.client_files[i].path).second) {
      return fault(ReleaseRecordFault::bad_value, "client.files[" + std::to_string(i) + "].path");
    }
  }

  // The archive is optional too, and record.client_archive stays empty without it.
  if (const Json* archive = find_member(**client, "archive")) {
    auto blob = blob_of(*archive, "client.archive");
    if (!blob) return Failed(blob.error());
    record.client_archive = std::move(*blob);
  }
  return {};
}

std::expected<void, ReleaseRecordError> read_addons(const Json& root, ReleaseRecord& record) {
  const Json* addons = find_member(root, "addons");
  // Having no add-ons member is no fault: the record's list stays empty.
  if (addons == nullptr) return {};
  if (!addons->is_array()) return fault(ReleaseRecordFault::wrong_type, "addons");
  // This set owns its strings, unlike the one in read_client, because each add-on is moved into a
  // growing vector after its folder is recorded, and a view of it could dangle.
  std::set<std::string> folders;
  for (std::size_t i = 0; i < addons->size(); ++i) {
    const std::string where = "addons[" + std::to_string(i) + "]";
    const Json& value = (*addons)[i];
    if (!value.is_object()) return fault(ReleaseRecordFault::wrong_type, where);
    ReleaseAddon addon;
    // Each member name is paired with the field it fills, so the four texts share one set of
    // checks. Their order decides which fault is reported when several are bad.
    for (auto [name, field] : {std::pair{"name", &addon.name}, std::pair{"version", &addon.version},
                               std::pair{"folder", &addon.folder}, std::pair{"url", &addon.url}}) {
      auto text = text_member(value, where, name);
      if (!text) return Failed(text.error());
      *field = std::move(*text);
    }
    auto sha256 = digest_member(value, where, "sha256");
    if (!sha256) return Failed(sha256.error());
    addon.sha256 = std::move(*sha256);
    // The folder must be unique because VerifiedRelease::addon looks add-ons up by it. The test
    // comes before the move below, which empties addon.
    if (!folders.insert(addon.folder).second) return fault(ReleaseRecordFault::bad_value, where + ".folder");
    record.addons.push_back(std::move(addon));
  }
  return {};
}

}  // namespace

// The member path leads the message, as in "client.files: missing"; a text that is not JSON has no
// member to name. The return after the switch covers a value outside the enumeration.
std::string describe(const ReleaseRecordError& error) {
  switch (error.fault) {
    case ReleaseRecordFault::not_json:
      return "not a JSON text";
    case ReleaseRecordFault::missing:
      return error.member + ": missing";
    case ReleaseRecordFault::wrong_type:
      return error.member + ": of the wrong type";
    case ReleaseRecordFault::bad_value:
      return error.member + ": not a value a release may hold";
    case ReleaseRecordFault::repeated:
      return error.member + ": given twice";
  }
  return error.member;
}

std::expected<ReleaseRecord, ReleaseRecordError> read_release_record(std::string_view manifest_bytes) {
  // Also keeps a view with no bytes behind it away from the parser's copy.
  if (manifest_bytes.empty()) return fault(ReleaseRecordFault::not_json, "");
  auto parsed = parse_json_text(manifest_bytes);
  if (!parsed) return fault(ReleaseRecordFault::not_json, "");
  // This is settled before any member is read, as a lookup by name yields a single value and would
  // hide the other. Only the first repeated member is reported.
  if (!parsed->repeated_members.empty()) return fault(ReleaseRecordFault::repeated, parsed->repeated_members.front());
  const Json& root = parsed->value;
  // The readers below look members up by name and need an object, so an array or a bare number
  // ends here with an empty member path.
  if (!root.is_object()) return fault(ReleaseRecordFault::wrong_type, "");

  ReleaseRecord record;
  auto stamp = stamp_of(root);
  if (!stamp) return Failed(stamp.error());
  record.release = *stamp;
  auto launcher = launcher_of(root);
  if (!launcher) return Failed(launcher.error());
  // The outer layer told of a fault and has been checked; what is moved here is the inner
  // optional, empty when the manifest names no launcher.
  record.launcher = std::move(*launcher);
  // read_client and read_addons write straight into record. After a fault it may be half filled,
  // and it is dropped with the return.
  if (auto client = read_client(root, record); !client) return Failed(client.error());
  if (auto addons = read_addons(root, record); !addons) return Failed(addons.error());
  return record;
}

}  // namespace launcher
