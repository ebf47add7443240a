/*
 * Builds a signed release in a staged output folder and commits it as the last step.
 * publish_release first settles what can be refused early: keys, expiry, URLs, the earlier
 * manifest, add-ons and client paths. It then hashes the client files, writes block maps, archives
 * and copies through one StagedOutput, and at the end builds, signs and stages the manifest. The
 * list of client files and the list of their site paths run in parallel, index for index, so
 * neither may be reordered alone. A failure in any step before the commit returns without reaching
 * it.
 */
#include "launcher/publish/release_command.h"

#include <chrono>
#include <map>
#include <thread>

#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/publish/addon_source.h"
#include "launcher/publish/archive_writer.h"
#include "launcher/publish/block_maps.h"
#include "launcher/publish/client_tree.h"
#include "launcher/publish/manifest_builder.h"
#include "launcher/publish/output_commit.h"
#include "launcher/publish/signing_key.h"
#include "launcher/publish/site_layout.h"
#include "launcher/release/rfc3339_time.h"

namespace launcher::publish {

namespace {

namespace fs = std::filesystem;

// Digest and size come from the file on disk, so its writer must have finished before this is
// called. For the client archive that means after the archiver thread is joined.
Result<FileRecord> record_of(const fs::path& file, std::string url) {
  const auto digest = platform::sha256_of_file(file);
  const auto info = platform::file_info(file);
  if (!digest || !info) return failure("cannot read back " + file.string());
  return FileRecord{.url = std::move(url), .sha256 = *digest, .size = info->size};
}

// The site path of every client file, checked to be where the launcher will
// ask for it: the base URL's path, then the file's path as it stands.
Result<std::vector<fs::path>> client_site_paths(const std::string& base_url, const std::vector<PublishedFile>& files) {
  const auto base = site_path(base_url + "x");
  if (!base) return failure("the base URL: " + base.error());
  const fs::path folder = base->parent_path();
  std::vector<fs::path> out;
  out.reserve(files.size());
  for (const PublishedFile& file : files) {
    auto path = site_path(base_url + file.path);
    // Any change site_path makes to the name shows up here as a difference from the plain join.
    // With the folder client, the file data/a.bin must come back as client/data/a.bin, or the
    // whole release is refused.
    if (!path || *path != folder / fs::path(file.path)) {
      return failure("the path \"" + file.path + "\" does not reach the server unchanged through a URL");
    }
    out.push_back(std::move(*path));
  }
  return out;
}

// Gives the text of the manifest this release follows, or an empty string for a first release.
Result<std::string> earlier_manifest(const ReleaseOptions& options) {
  const fs::path path = options.previous ? *options.previous : options.out / kManifestSitePath;
  // Only the default place may be empty. A path named in options.previous goes on to the read, so
  // a mistyped one is an error and does not pass for a first release.
  if (!options.previous && !platform::exists(path)) return std::string();
  auto text = platform::read_whole_file(path);
  if (!text) return failure("cannot read the earlier manifest " + path.string() + ": " + text.error());
  if (auto checked = check_previous_manifest(*text); !checked) {
    return failure("the earlier manifest " + path.string() + " is not a JSON object");
  }
  // An equal version passes: after a published 7, both 7 and 8 are accepted and 6 is refused. When
  // no version can be had from the earlier text, nothing is compared.
  if (const auto earlier = previous_release_version(*text); earlier && *earlier > options.version) {
    return failure("the release version " + std::to_string(options.version) + " is lower than the published " +
                   std::to_string(*earlier) + ": launchers that saw it refuse an older one");
  }
  return text;
}

// An add-on that is read and checked but not yet written. url goes into the manifest, and site is
// the same place as a path inside the staged folder.
struct AddonPlan {
  AddonSource source;
  std::string url;
  fs::path site;
};

// Works out every add-on's URL and site path before anything is staged, so a bad folder stops the
// release early. The base URL is checked only when there are add-ons, and may be left empty
// otherwise.
Result<std::vector<AddonPlan>> plan_addons(const ReleaseOptions& options) {
  std::vector<AddonPlan> plans;
  if (options.addons.empty()) return plans;
  if (auto checked = check_base_url(options.addon_base_url, "the add-on base URL"); !checked) {
    return failure(checked.error());
  }
  for (const fs::path& folder : options.addons) {
    auto addon = read_addon(folder);
    if (!addon) return failure(addon.error());
    // The archive's name is made from the folder name alone, so two add-ons with one folder name
    // would be written to the same ZIP.
    for (const AddonPlan& other : plans) {
      if (other.source.folder == addon->folder)
        return failure("the add-on folder \"" + addon->folder + "\" is given twice");
    }
    // The site path is derived from the finished URL, not from the folder name, so the archive is
    // written where the manifest's URL points.
    std::string url = options.addon_base_url + url_segment(addon->folder) + ".zip";
    auto site = site_path(url);
    if (!site) return failure(site.error());
    plans.push_back({.source = std::move(*addon), .url = std::move(url), .site = std::move(*site)});
  }
  return plans;
}

// Refuses an expiry that cannot be parsed, and one that is not strictly later than the present
// moment.
Result<> check_expiry(const std::string& expires) {
  const auto time = parse_rfc3339_time(expires);
  if (!time) return failure("the expiry \"" + expires + "\" is not an RFC 3339 time such as 2027-01-31T00:00:00Z");
  if (*time <= std::chrono::system_clock::now()) {
    return failure("the expiry " + expires + " has passed: launchers would refuse the release");
  }
  return {};
}

// The installer, copied where its URL points, with its digest and, when an
// installer key is given, its signature over the raw digest.
Result<LauncherRecord> publish_installer(const StagedOutput& staged, const LauncherOptions& options,
                                         const fs::path& site, const std::optional<SigningKey>& installer_key) {
  if (auto copied = staged.copy_file(site, options.installer); !copied) return failure(copied.error());
  const fs::path copy = staged.folder() / site;
  // Size and digest are taken from the staged copy, not from options.installer, so the record
  // describes the bytes that get published even if the source changes meanwhile.
  const auto info = platform::file_info(copy);
  platform::Sha256Stream digest;
  if (!info || !digest.add_file(copy, info->size)) return failure("cannot read back " + copy.string());
  // The signature stays empty unless an installer key was given.
  LauncherRecord record{.version = options.version, .url = options.url, .sha256 = digest.hex_digest(), .signature = {}};
  if (installer_key) {
    auto signature = installer_key->sign(digest.digest());
    if (!signature) return failure(signature.error());
    record.signature = encode_base64(*signature);
  }
  return record;
}

// Every client file's digest, and the block maps of the big ones, written
// into staged. The small files are shared out over the cores; each big one
// is read once, on every core, for both its digest and its map.
Result<std::map<std::string, FileRecord>> hash_client(const StagedOutput& staged, std::vector<PublishedFile>& files,
                                                      const std::vector<fs::path>& sites,
                                                      const ReleaseOptions& options) {
  // small holds copies of the files below the threshold, and small_at[j] is the index in files
  // that small[j] came from. If file 0 is big and files 1 and 2 are small, small_at is {1, 2} and
  // the digest of small[1] goes back to files[2].
  std::vector<PublishedFile> small;
  std::vector<std::size_t> small_at;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (wants_block_map(files[i].size, options.block_map_threshold)) continue;
    small.push_back(files[i]);
    small_at.push_back(i);
  }
  if (auto hashed = hash_files(small); !hashed) return failure(hashed.error());
  for (std::size_t j = 0; j < small.size(); ++j) files[small_at[j]].sha256 = std::move(small[j].sha256);

  std::map<std::string, FileRecord> maps;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The same test as in the first loop, negated, so each file is handled by exactly one of the
    // two loops.
    if (!wants_block_map(files[i].size, options.block_map_threshold)) continue;
    auto record = publish_block_map(staged, files[i], options.base_url, sites[i]);
    if (!record) return failure(record.error());
    maps.emplace(files[i].path, std::move(*record));
  }
  return maps;
}

// prefix is joined as it stands and must bring its own slash. The client archive uses "", while an
// add-on in folder Foo uses "Foo/", which turns a/b.lua into Foo/a/b.lua.
std::vector<ArchiveEntry> archive_entries(const std::vector<PublishedFile>& files, const std::string& prefix) {
  std::vector<ArchiveEntry> entries;
  entries.reserve(files.size());
  for (const PublishedFile& file : files) entries.push_back({.name = prefix + file.path, .source = file.source});
  return entries;
}

}  // namespace

// Until the archiver thread may be running, a failure returns at once. After that, failures are
// kept in copied, the remaining work is skipped, and the function returns only once the thread has
// been joined.
Result<std::string> publish_release(const ReleaseOptions& options) {
  // Everything that can be refused without reading the client is refused first.
  auto key = SigningKey::load(options.key);
  if (!key) return failure(key.error());
  if (auto checked = check_expiry(options.expires); !checked) return failure(checked.error());
  if (auto checked = check_base_url(options.base_url, "the base URL"); !checked) return failure(checked.error());
  std::optional<fs::path> archive_site;
  if (options.archive_url) {
    auto site = site_path(*options.archive_url);
    if (!site) return failure("the archive URL: " + site.error());
    archive_site = std::move(*site);
  }
  std::optional<SigningKey> installer_key;
  std::optional<fs::path> installer_site;
  if (options.launcher) {
    // The comparison is case-sensitive, so the scheme must be written in lower case.
    if (!options.launcher->url.starts_with("https://")) {
      return failure("the launcher URL must be https: the launcher fetches its installer over https only");
    }
    auto site = site_path(options.launcher->url);
    if (!site) return failure("the launcher URL: " + site.error());
    installer_site = std::move(*site);
    if (options.launcher->installer_key) {
      auto loaded = SigningKey::load(*options.launcher->installer_key);
      if (!loaded) return failure(loaded.error());
      installer_key = std::move(*loaded);
    }
  }
  auto previous = earlier_manifest(options);
  if (!previous) return failure(previous.error());
  auto addons = plan_addons(options);
  if (!addons) return failure(addons.error());
  auto files = list_files(options.client);
  if (!files) return failure(files.error());
  auto sites = client_site_paths(options.base_url, *files);
  if (!sites) return failure(sites.error());
  // Without a threshold no block map is written, so there are no block map names to check.
  if (options.block_map_threshold) {
    if (auto checked = check_block_map_names(*files); !checked) return failure(checked.error());
  }

  auto staged = StagedOutput::begin(options.out);
  if (!staged) return failure(staged.error());
  // Must finish before the archiver starts: it stores digests in *files, which that thread reads.
  auto block_maps = hash_client(*staged, *files, *sites, options);
  if (!block_maps) return failure(block_maps.error());

  // The client archive is written on a thread of its own while the files are
  // copied: libzip writes one archive on one thread.
  Result<fs::path> archive_path = failure("");
  // Starts as success and stays so when no archive is wanted. Only the archiver thread assigns it,
  // so it may be read only after the join.
  Result<> archived;
  // Declared after everything its lambda refers to. Locals are destroyed in reverse order and a
  // jthread joins in its destructor, so the thread ends before those objects go.
  std::jthread archiver;
  if (archive_site) {
    archive_path = staged->prepare(*archive_site);
    if (!archive_path) return failure(archive_path.error());
    archiver = std::jthread([&] { archived = write_archive(*archive_path, archive_entries(*files, "")); });
  }
  Result<> copied;
  // The loop ends at the first failed copy, and the false value of copied then skips the add-ons
  // and the installer as well.
  for (std::size_t i = 0; i < files->size() && copied; ++i) copied = staged->copy_file((*sites)[i], (*files)[i].source);

  std::vector<AddonRecord> addon_records;
  for (const AddonPlan& plan : *addons) {
    if (!copied) break;
    auto path = staged->prepare(plan.site);
    copied = path ? write_archive(*path, archive_entries(plan.source.files, plan.source.folder + "/"))
                  : Result<>(failure(path.error()));
    if (!copied) break;
    // The ZIP is complete only once write_archive has returned, so its digest cannot be taken
    // earlier.
    auto record = record_of(*path, plan.url);
    if (!record) {
      copied = failure(record.error());
      break;
    }
    addon_records.push_back({.name = plan.source.name,
                             .version = plan.source.version,
                             .folder = plan.source.folder,
                             .url = plan.url,
                             .sha256 = record->sha256});
  }
  std::optional<LauncherRecord> launcher;
  if (copied && options.launcher && installer_site) {
    auto record = publish_installer(*staged, *options.launcher, *installer_site, installer_key);
    if (record) {
      launcher = std::move(*record);
    } else {
      copied = failure(record.error());
    }
  }
  // Neither archived nor the archive file may be touched before this point. If both sides failed,
  // the copy's error is the one reported.
  if (archiver.joinable()) archiver.join();
  if (!copied) return failure(copied.error());
  if (!archived) return failure(archived.error());

  // files and block_maps are moved from here, so later code must read them through parts.
  ManifestParts parts{.release_version = options.version,
                      .expires = options.expires,
                      .base_url = options.base_url,
                      .files = std::move(*files),
                      .block_maps = std::move(*block_maps),
                      .archive = {},
                      .addons = std::move(addon_records),
                      .launcher = std::move(launcher)};
  if (archive_site && options.archive_url) {
    auto record = record_of(*archive_path, *options.archive_url);
    if (!record) return failure(record.error());
    parts.archive = std::move(*record);
  }
  // The same string is signed and then written. Any change to the text between the two steps would
  // make the signature fail to verify.
  const std::string manifest = build_manifest(*previous, parts);
  auto signature = key->sign(manifest);
  if (!signature) return failure(signature.error());
  const fs::path manifest_path(kManifestSitePath);
  fs::path signature_path = manifest_path;
  signature_path += kSignatureSuffix;
  if (auto written = staged->write_file(manifest_path, manifest); !written) return failure(written.error());
  if (auto written = staged->write_file(signature_path, encode_base64(*signature)); !written) {
    return failure(written.error());
  }
  // Must come after the manifest and its signature are staged, as nothing is written to staged
  // afterwards.
  if (auto committed = staged->commit(); !committed) return failure(committed.error());

  // Counts the client files alone; archives, add-ons, block maps and the installer are not in the
  // sum.
  std::uint64_t bytes = 0;
  for (const PublishedFile& file : parts.files) bytes += file.size;
  return "published release " + std::to_string(options.version) + " at " + options.out.string() + ": " +
         std::to_string(parts.files.size()) + " client files (" + std::to_string(bytes) + " bytes)" +
         (parts.block_maps.empty() ? "" : ", " + std::to_string(parts.block_maps.size()) + " block maps") +
         (parts.archive ? ", the client archive" : "") + ", " + std::to_string(parts.addons.size()) + " add-ons" +
         (parts.launcher ? ", the launcher installer" : "");
}

}  // namespace launcher::publish
