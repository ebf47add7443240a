/*
 * Checks a release folder on disk against its signed manifest and reports the result as text.
 * verify_release first reads the keys, the signature and the record, and returns at the first
 * failure there, because the later steps rely on them. The content checks that follow share one
 * Findings list and carry on after a fault, so one run can report many problems. They find their
 * files through local_file, which turns a URL into a path under the folder. The release is valid
 * exactly when the list is still empty at the end.
 */
#include "launcher/publish/verify_command.h"

#include <chrono>
#include <ctime>
#include <map>

#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/publish/block_maps.h"
#include "launcher/publish/client_tree.h"
#include "launcher/publish/published_name.h"
#include "launcher/publish/site_layout.h"
#include "launcher/release/manifest_signature.h"
#include "launcher/release/release_keys.h"
#include "launcher/release/release_record.h"
#include "launcher/zip/zip_reader.h"

namespace launcher::publish {

namespace {

namespace fs = std::filesystem;

// gmtime_r fills a local struct instead of a shared static one. A four-digit year gives 20
// characters, such as "2030-01-01T00:00:00Z", which fits the buffer with its terminator.
std::string utc_text(std::chrono::sys_seconds moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Findings, one line each; the release is valid when there are none.
struct Findings {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
};

// Where url's file lies in the published folder, or a finding.
std::optional<fs::path> local_file(const fs::path& root, const std::string& url, std::string_view what,
                                   Findings& findings) {
  const auto site = site_path(url);
  if (!site) {
    // The finding is recorded here, so callers just skip the file on nullopt and must not add a
    // line of their own.
    findings.add(std::string(what) + ": " + site.error());
    return std::nullopt;
  }
  return root / *site;
}

// A published file whose record names its size and digest.
void check_blob(const fs::path& root, const ReleaseBlob& blob, std::string_view what, Findings& findings) {
  const auto path = local_file(root, blob.url, what, findings);
  if (!path) return;
  const auto info = platform::file_info(*path);
  if (!info || info->kind != platform::FileKind::regular) {
    findings.add(std::string(what) + ": " + path->string() + " is missing");
    return;
  }
  // The size comes from the file's metadata, so a wrong one is found without reading the content,
  // and the digest is then not computed.
  if (info->size != blob.size) {
    findings.add(std::string(what) + ": " + path->string() + " has " + std::to_string(info->size) +
                 " bytes, the manifest says " + std::to_string(blob.size));
    return;
  }
  // A file that cannot be read gives no digest, which compares unequal and is reported as a
  // difference too.
  if (platform::sha256_of_file(*path) != blob.sha256)
    findings.add(std::string(what) + ": " + path->string() + " differs from its digest");
}

// The client archive, unpacked as the launcher would: every entry a listed
// file with its size and digest, and every listed file there.
void check_archive_content(const fs::path& path, const std::vector<ReleaseFile>& files, Findings& findings) {
  // The map points into files, which must stay unchanged while it is in use.
  std::map<std::string, const ReleaseFile*> listed;
  for (const ReleaseFile& file : files) listed.emplace(file.path, &file);
  auto input = platform::InputFile::open(path);
  // A failure to open the file is turned into the reader's own result type, so the one test below
  // covers a missing file and a broken archive alike.
  auto reader = input ? zip::ZipReader::open(std::move(*input)) : Result<zip::ZipReader>(failure(input.error()));
  if (!reader) {
    findings.add("the client archive cannot be read: " + reader.error());
    return;
  }
  std::size_t found = 0;
  for (std::size_t i = 0; i < reader->size(); ++i) {
    // read_entry below takes no index, so the entry has to be opened first; this call also yields
    // its name.
    auto name = reader->open_entry(i);
    if (!name) {
      findings.add("the client archive: entry " + std::to_string(i) + ": " + name.error());
      continue;
    }
    // This comes before the lookup, since a folder entry would otherwise be reported as not
    // listed.
    if (name->ends_with('/')) continue;  // a folder
    const auto file = listed.find(*name);
    if (file == listed.end()) {
      findings.add("the client archive holds \"" + *name + "\", which the manifest does not list");
      continue;
    }
    // The entry counts as found before its content is read, so a damaged one is reported as
    // damaged and not also as lacking.
    ++found;
    platform::Sha256Stream digest;
    std::uint64_t size = 0;
    // Size and digest build up chunk by chunk, so a large entry need not be held in memory here.
    auto read = reader->read_entry([&](std::string_view chunk) -> Result<> {
      digest.add(chunk);
      size += chunk.size();
      return {};
    });
    if (!read) {
      findings.add("the client archive: \"" + *name + "\": " + read.error());
    } else if (size != file->second->size || digest.hex_digest() != file->second->sha256) {
      findings.add("the client archive's \"" + *name + "\" differs from the listed file");
    }
  }
  if (found != listed.size()) findings.add("the client archive lacks files the manifest lists");
}

void check_client(const fs::path& root, const ReleaseRecord& release, Findings& findings) {
  // The two vectors run in parallel: present[i] and records[i] describe the same file. They are
  // filled together, and a file that failed an earlier check is in neither.
  std::vector<PublishedFile> present;
  std::vector<const ReleaseFile*> records;
  for (const ReleaseFile& file : release.client_files) {
    if (auto name = check_published_path(file.path); !name) {
      findings.add("client file: " + name.error());
      continue;
    }
    const auto path =
        local_file(root, release.client_base_url + file.path, "client file \"" + file.path + "\"", findings);
    if (!path) continue;
    const auto info = platform::file_info(*path);
    if (!info || info->kind != platform::FileKind::regular) {
      findings.add("client file \"" + file.path + "\" is missing at " + path->string());
    } else if (info->size != file.size) {
      findings.add("client file \"" + file.path + "\" has " + std::to_string(info->size) +
                   " bytes, the manifest says " + std::to_string(file.size));
    } else {
      // The digest stays empty until hash_files fills it in for the whole batch.
      present.push_back({.path = file.path, .source = *path, .size = info->size, .sha256 = {}});
      records.push_back(&file);
    }
  }
  // Without a full set of digests the comparison below would report intact files as different, so
  // a hashing failure ends the check with its own line.
  if (auto hashed = hash_files(present); !hashed) {
    findings.add(hashed.error());
    return;
  }
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (present[i].sha256 != records[i]->sha256)
      findings.add("client file \"" + present[i].path + "\" differs from its digest");
  }
}

// Each block map the manifest names: there, as recorded, and a map of its
// file as the manifest describes it.
std::size_t check_block_maps(const fs::path& root, const ReleaseRecord& release, Findings& findings) {
  std::size_t maps = 0;
  for (const ReleaseFile& file : release.client_files) {
    if (!file.blocks) continue;
    // A map is counted before it is checked. The count appears only in the summary of a valid
    // release, where each of them has passed.
    ++maps;
    const std::string what = "the block map of client file \"" + file.path + "\"";
    const auto path = local_file(root, file.blocks->url, what, findings);
    if (!path) continue;
    if (const auto fault = block_map_fault(*path, file)) findings.add(what + ": " + *fault);
  }
  return maps;
}

}  // namespace

VerifyReport verify_release(const VerifyOptions& options) {
  Findings findings;
  std::vector<std::string> keys;
  // Each option may itself hold several keys; they are joined into one flat list. One entry that
  // does not parse stops the run, even if other keys are good.
  for (const std::string& listed : options.public_keys) {
    auto parsed = parse_release_keys(listed);
    if (!parsed) return {.valid = false, .text = "the public key: " + parsed.error() + "\n"};
    keys.insert(keys.end(), parsed->begin(), parsed->end());
  }
  // A blank key text parses without error, so this case needs its own test. Otherwise the run
  // would end by blaming the signature.
  if (keys.empty()) return {.valid = false, .text = "no public key given\n"};

  const fs::path manifest_path = options.folder / kManifestSitePath;
  fs::path signature_path = manifest_path;
  // += extends the file name to "manifest.sig", where / would have made a path below it.
  signature_path += kSignatureSuffix;
  const auto manifest = platform::read_whole_file(manifest_path);
  if (!manifest)
    return {.valid = false, .text = "cannot read " + manifest_path.string() + ": " + manifest.error() + "\n"};
  const auto signature = platform::read_whole_file(signature_path);
  if (!signature)
    return {.valid = false, .text = "cannot read " + signature_path.string() + ": " + signature.error() + "\n"};
  // The signature is checked over the raw bytes as read, before anything in them is parsed.
  if (const auto signed_by = verify_manifest_signature(keys, *manifest, *signature); !signed_by) {
    return {.valid = false,
            .text = signed_by.error() == SignatureFault::malformed
                        ? "the signature " + signature_path.string() + " is not the base64 of an Ed25519 signature\n"
                        : "the manifest's signature was not made by any given key over these bytes\n"};
  }
  const auto release = read_release_record(*manifest);
  if (!release) return {.valid = false, .text = "the manifest: " + describe(release.error()) + "\n"};
  const std::string expires = utc_text(release->release.expires);
  // A release expiring at this very moment counts as expired, as in release_refusal. It is a
  // finding and not a return, so the files are still checked.
  if (release->release.expires <= std::chrono::system_clock::now()) {
    findings.add("the release expired at " + expires + ": launchers refuse it");
  }

  check_client(options.folder, *release, findings);
  const std::size_t block_maps = check_block_maps(options.folder, *release, findings);
  if (const auto& archive = release->client_archive; archive) {
    // check_blob returns nothing, so the number of findings before and after tells whether it
    // found a fault. The archive is opened only when its size and digest match; a damaged one
    // would otherwise add further lines for its entries.
    const std::size_t before = findings.lines.size();
    check_blob(options.folder, *archive, "the client archive", findings);
    if (findings.lines.size() == before) {
      if (const auto path = local_file(options.folder, archive->url, "the client archive", findings)) {
        check_archive_content(*path, release->client_files, findings);
      }
    }
  }
  for (const ReleaseAddon& addon : release->addons) {
    const std::string what = "the add-on \"" + addon.folder + "\"";
    // A bad folder name does not end the check: the add-on's file is still looked up and hashed.
    if (auto name = check_published_name(addon.folder); !name) findings.add(what + ": " + name.error());
    const auto path = local_file(options.folder, addon.url, what, findings);
    if (!path) continue;
    const auto digest = platform::sha256_of_file(*path);
    // The add-on check compares no size, only a digest, and having no digest is what reports the
    // file as missing.
    if (!digest) {
      findings.add(what + ": " + path->string() + " is missing");
    } else if (*digest != addon.sha256) {
      findings.add(what + ": " + path->string() + " differs from its digest");
    }
  }
  if (const auto& installer = release->launcher; installer) {
    const auto path = local_file(options.folder, installer->url, "the launcher installer", findings);
    if (path) {
      const auto digest = platform::sha256_of_file(*path);
      if (!digest) {
        findings.add("the launcher installer " + path->string() + " is missing");
      } else if (*digest != installer->sha256) {
        findings.add("the launcher installer " + path->string() + " differs from launcher_sha256");
      }
    }
  }

  if (!findings.lines.empty()) {
    std::string text;
    for (const std::string& line : findings.lines) text += line + "\n";
    return {.valid = false, .text = text};
  }
  // Optional parts appear only when present: "release 7 (expires 2030-01-01T00:00:00Z) is whole:
  // signature, 120 client files, 2 add-ons" has no block maps, archive or installer.
  return {.valid = true,
          .text = "release " + std::to_string(release->release.version) + " (expires " + expires +
                  ") is whole: signature, " + std::to_string(release->client_files.size()) + " client files" +
                  (block_maps == 0 ? "" : ", " + std::to_string(block_maps) + " block maps") +
                  (release->client_archive ? ", the client archive" : "") + ", " +
                  std::to_string(release->addons.size()) + " add-ons" +
                  (release->launcher ? ", the launcher installer" : "") + "\n"};
}

}  // namespace launcher::publish
