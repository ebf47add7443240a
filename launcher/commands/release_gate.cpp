/*
 * Keeps the release verified last and holds a command's arguments or files against what it lists,
 * refusing at the first mismatch. Without release keys each gate returns at once; otherwise it
 * works on its own shared pointer, so a release replaced by hold_release in the meantime stays
 * alive until the gate is done. Gates for downloads also hand back signed digests for the work
 * that follows. The held release and the note about a verified archive share one mutex, which is
 * not held while a file is hashed.
 */
#include "launcher/commands/release_gate.h"

#include <filesystem>

#include "launcher/app/build_config.h"
#include "launcher/app/thread_annotations.h"
#include "launcher/commands/download_commands.h"
#include "launcher/commands/player_texts.h"
#include "launcher/game/game_folder.h"
#include "launcher/platform/file_digest.h"
#include "launcher/state/hash_cache.h"

namespace launcher {

namespace {

// An archive noted as verified, with the length and time it had at that moment; a change in either
// sends the file back to hashing.
struct ArchiveNote {
  std::string path;
  FileFacts facts;
};

// What the gates go by, shared by every command call.
Mutex held_mutex;
std::shared_ptr<const VerifiedRelease> held GUARDED_BY(held_mutex);
std::optional<ArchiveNote> verified_archive GUARDED_BY(held_mutex);

bool keyed(const Context& ctx) { return !ctx.config.release_keys.empty(); }

std::unexpected<std::string> not_signed(const std::string& what) { return failure(texts::kNotInSignedManifest + what); }

// The block map the release signs for a file, in the page's terms.
std::optional<BlockMapRef> signed_blocks(const ReleaseFile& listed) {
  // No signed map gives nothing, which gate_client_download then writes over the file's own field.
  if (!listed.blocks) return std::nullopt;
  return BlockMapRef{.url = listed.blocks->url, .size = listed.blocks->size, .sha256 = listed.blocks->sha256};
}

// A map the page names must be the signed one: a hijacked page must not
// point the launcher at a forged map. Naming none is what pages did before.
bool blocks_as_signed(const std::optional<BlockMapRef>& given, const ReleaseFile& listed) {
  // A map named for a file that has none signed compares unequal to nullopt and is refused too.
  return !given || given == signed_blocks(listed);
}

// Turns the null pointer into a failure, so the gates that call this refuse everything until
// hold_release has run.
Result<std::shared_ptr<const VerifiedRelease>> release_to_go_by() {
  auto release = held_release();
  if (!release) return failure(texts::kNoVerifiedManifest);
  return release;
}

// The digest of the game folder's Emberfall.exe: the cache's when its
// length and time are the cached ones, else hashed and cached.
std::optional<std::string> game_digest(const std::filesystem::path& executable) {
  // Read before hashing: if the file changes while it is hashed, the entry carries the old length
  // and time and the next call hashes again.
  const auto facts = file_facts(executable);
  if (!facts) return std::nullopt;
  // Held from load to save, so that an entry another holder of the lock adds is not overwritten by
  // our older copy. That includes the hashing.
  const HashCacheLock lock = lock_hash_cache();
  HashCache cache = load_hash_cache(lock);
  const auto cached = cache.find(std::string_view(kGameExecutableName));
  // An entry with an empty digest counts as no entry.
  if (cached != cache.end() && cached->second.size == facts->size && cached->second.modified == facts->modified &&
      !cached->second.sha256.empty()) {
    return cached->second.sha256;
  }
  auto digest = platform::sha256_of_file(executable);
  if (!digest) return std::nullopt;
  cache[kGameExecutableName] = HashCacheEntry{.size = facts->size, .modified = facts->modified, .sha256 = *digest};
  save_hash_cache(cache, lock);
  return digest;
}

}  // namespace

void hold_release(std::shared_ptr<const VerifiedRelease> release) {
  const MutexLock lock(held_mutex);
  held = std::move(release);
}

std::shared_ptr<const VerifiedRelease> held_release() {
  const MutexLock lock(held_mutex);
  // The copy keeps the release alive after the lock is gone, whatever hold_release stores next.
  return held;
}

Result<> gate_client_check(const Context& ctx, const std::vector<ClientFileInfo>& files, const std::string& base_url) {
  if (!keyed(ctx)) return {};
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  // Compared as plain text: a base that differs only by a trailing slash is refused.
  if (base_url != (*release)->record().client_base_url) return not_signed(base_url);
  for (const auto& file : files) {
    const ReleaseFile* listed = (*release)->client_file(file.path);
    if (listed == nullptr || listed->size != file.size || listed->sha256 != file.sha256 ||
        !blocks_as_signed(file.blocks, *listed)) {
      return not_signed(file.path);
    }
  }
  return {};
}

// Fills in the entries in place while it checks them, so after a refusal the ones before the
// refused file are already changed.
Result<> gate_client_download(const Context& ctx, std::vector<FileToDownload>& files) {
  if (!keyed(ctx)) return {};
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  const std::string& base_url = (*release)->record().client_base_url;
  for (auto& file : files) {
    const ReleaseFile* listed = (*release)->client_file(file.path);
    // The digest is optional here, unlike the size: a missing one passes and is filled in below, a
    // different one is refused.
    if (listed == nullptr || listed->size != file.size || (file.sha256 && *file.sha256 != listed->sha256) ||
        !blocks_as_signed(file.blocks, *listed)) {
      return not_signed(file.path);
    }
    // Joined without a separator, so the signed base must bring its own slash: "files/" and
    // "Data/a.bin" allow only "files/Data/a.bin".
    if (file.url != base_url + file.path) return not_signed(file.url);
    file.sha256 = listed->sha256;
    file.blocks = signed_blocks(*listed);
  }
  return {};
}

Result<> gate_archive_download(const Context& ctx, ArchiveDownloadArgs& args) {
  if (!keyed(ctx)) return {};
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  const auto& archive = (*release)->record().client_archive;
  // A release that lists no client archive refuses every URL.
  if (!archive || args.url != archive->url) return not_signed(args.url);
  // Size and digest are compared only when given; either way the signed values replace them below.
  if ((args.size && *args.size != archive->size) || (args.sha256 && *args.sha256 != archive->sha256)) {
    return not_signed(args.url);
  }
  args.size = archive->size;
  args.sha256 = archive->sha256;
  return {};
}

Result<> gate_archive_extract(const Context& ctx, const std::string& archive_path) {
  if (!keyed(ctx)) return {};
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  const auto& archive = (*release)->record().client_archive;
  if (!archive) return not_signed(archive_path);
  const auto facts = file_facts(std::filesystem::path(archive_path));
  {
    const MutexLock lock(held_mutex);
    // The path is compared as text, so another spelling of the same file misses the note and is
    // hashed.
    if (facts && verified_archive && verified_archive->path == archive_path &&
        verified_archive->facts.size == facts->size && verified_archive->facts.modified == facts->modified &&
        facts->size == archive->size) {
      return {};
    }
  }
  // The size comes first, so a file of the wrong length is refused without hashing. A file that
  // cannot be hashed yields no digest, which is unequal to the signed one.
  if (!facts || facts->size != archive->size || platform::sha256_of_file(archive_path) != archive->sha256) {
    return failure(texts::kArchiveNotSigned);
  }
  return {};
}

void note_verified_archive(const std::string& path) {
  const auto facts = file_facts(std::filesystem::path(path));
  const MutexLock lock(held_mutex);
  // Cleared first, so that a file whose facts cannot be read does not leave an earlier note
  // standing. There is one note at a time.
  verified_archive.reset();
  if (facts) verified_archive = ArchiveNote{.path = path, .facts = *facts};
}

Result<std::optional<std::string>> gate_addon_update(const Context& ctx, const std::string& url,
                                                     const std::string& folder) {
  // A success holding nothing, as distinct from a failure: go ahead, with no digest to check.
  if (!keyed(ctx)) return std::optional<std::string>();
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  const ReleaseAddon* listed = (*release)->addon(folder);
  if (listed == nullptr) return not_signed(folder);
  if (listed->url != url) return not_signed(url);
  return std::optional<std::string>(listed->sha256);
}

Result<std::optional<std::string>> gate_launcher_update(const Context& ctx, const std::string& url) {
  if (!keyed(ctx)) return std::optional<std::string>();
  auto release = release_to_go_by();
  if (!release) return failure(std::move(release.error()));
  const auto& launcher = (*release)->record().launcher;
  if (!launcher || launcher->url != url) return not_signed(url);
  // A matching URL is not enough: a correctly signed release may still list an old launcher.
  if (!version_later(launcher->version, kLauncherVersion)) return failure(texts::kLauncherNotLater);
  return std::optional<std::string>(launcher->sha256);
}

Result<> gate_game_launch(const Context& ctx, const std::string& game_folder) {
  if (!keyed(ctx)) return {};
  const auto executable = std::filesystem::path(game_folder) / kGameExecutableName;
  // A missing file is launch_game's to report, in its own words.
  if (!file_facts(executable)) return {};
  std::string signed_digest;
  // The held release decides alone: if it does not list the game, the launch is refused and the
  // stored release is not asked.
  if (const auto release = held_release()) {
    const ReleaseFile* listed = release->client_file(kGameExecutableName);
    if (listed == nullptr) return not_signed(kGameExecutableName);
    signed_digest = listed->sha256;
  } else if (const auto accepted = load_accepted_release()) {
    // May be empty, as accepting a release without the game file stores an empty digest; the check
    // below refuses that like having no release.
    signed_digest = accepted->game_sha256;
  }
  if (signed_digest.empty()) return failure(texts::kNoVerifiedManifest);
  // An executable that cannot be read or hashed gives nullopt, which is unequal to the digest, so
  // the launch is refused.
  if (game_digest(executable) != signed_digest) return failure(texts::kGameNotSigned);
  return {};
}

}  // namespace launcher
