// Reads each input as a signed release: its first line is the .sig file,
// the rest the manifest's bytes. The signature is checked with RFC 8032's
// first test key, whose only known signature is over no bytes at all; the
// release record is read whatever the signature says. Any input must give an
// answer, an accepted signature must be that one, and a record must hold
// what the reader promises.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/release/manifest_signature.h"
#include "launcher/release/release_keys.h"
#include "launcher/release/release_record.h"

namespace {

// RFC 8032, 7.1, TEST 1.
constexpr std::string_view kTestKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

[[noreturn]] void broken(const std::string& why) {
  std::fprintf(stderr, "release record: %s\n", why.c_str());
  std::abort();
}

bool is_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void check_record(const launcher::ReleaseRecord& record) {
  std::set<std::string> paths;
  for (const auto& file : record.client_files) {
    if (file.path.empty() || !is_digest(file.sha256)) broken("a file without a path or a digest: " + file.path);
    if (!paths.insert(file.path).second) broken("a path given twice: " + file.path);
    if (file.blocks && (file.blocks->url.empty() || !is_digest(file.blocks->sha256))) broken("bad blocks");
  }
  if (record.client_base_url.empty()) broken("no base URL");
  if (record.client_archive && (record.client_archive->url.empty() || !is_digest(record.client_archive->sha256))) {
    broken("bad archive");
  }
  if (record.launcher && (record.launcher->url.empty() || !is_digest(record.launcher->sha256) ||
                          record.launcher->version.find_first_not_of("0123456789.") != std::string::npos)) {
    broken("bad launcher");
  }
  std::set<std::string> folders;
  for (const auto& addon : record.addons) {
    if (addon.folder.empty() || addon.url.empty() || !is_digest(addon.sha256)) broken("bad add-on");
    if (!folders.insert(addon.folder).second) broken("a folder given twice: " + addon.folder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> keys = *launcher::parse_release_keys(kTestKey);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  const std::string_view signature = input.substr(0, line_end);
  const std::string_view manifest =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const auto verified = launcher::verify_manifest_signature(keys, manifest, signature);
  if (verified && !manifest.empty()) broken("a signature accepted over bytes the key never signed");
  const auto again = launcher::verify_manifest_signature(keys, manifest, std::string(signature) + "\r\n");
  if (again.has_value() != verified.has_value()) broken("a line break after the signature changed the answer");

  const auto record = launcher::read_release_record(manifest);
  if (record) {
    check_record(*record);
  } else if (launcher::describe(record.error()).empty()) {
    broken("a refusal that says nothing");
  }
  return 0;
}
