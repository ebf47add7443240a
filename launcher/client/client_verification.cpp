#include "launcher/client/client_verification.h"

#include "launcher/client/game_file_path.h"
#include "launcher/state/file_digest.h"
#include "launcher/state/hash_cache.h"

namespace launcher {

namespace {

constexpr std::uint64_t kProgressEvery = 10;

std::string download_url(std::string_view base_url, std::string_view relative) {
  std::string url;
  url.reserve(base_url.size() + relative.size());
  url.append(base_url);
  for (char c : relative) url += c == '\\' ? '/' : c;
  return url;
}

void report_progress(const std::function<void(const CheckProgress&)>& on_progress, std::uint64_t checked,
                     std::uint64_t total) {
  if (!on_progress) return;
  try {
    on_progress(CheckProgress{.checked = checked, .total = total});
  } catch (...) {
    // The page missing one progress step changes nothing about the result.
  }
}

}  // namespace

std::vector<FileToDownload> verify_client_files(const std::vector<ClientFileInfo>& files, std::string_view base_url,
                                                std::string_view game_folder,
                                                const std::function<void(const CheckProgress&)>& on_progress,
                                                CachedDigests digests) {
  std::vector<FileToDownload> outdated;
  // Held for the whole pass: a second pass waits and then starts from the
  // entries this one records instead of hashing the same files again.
  const HashCacheLock cache_lock = lock_hash_cache();
  // Rebuilt from nothing: every file is hashed, and the cache saved holds
  // only what this pass read, so no entry that vouched for changed bytes
  // survives it.
  const bool rebuilt = digests == CachedDigests::rebuilt;
  HashCache cache = rebuilt ? HashCache{} : load_hash_cache(cache_lock);
  bool cache_changed = rebuilt;

  std::string local(game_folder);
  const std::size_t folder_length = local.size();
  const std::uint64_t total = files.size();
  std::uint64_t checked = 0;
  for (const ClientFileInfo& file : files) {
    local.resize(folder_length);
    bool up_to_date = false;
    // A path that could reach outside the game folder is never looked at; it
    // is listed as outdated and the download refuses it. The player's links
    // are read through (launcher/platform/player_links.h).
    if (append_game_file_path(local, file.path)) {
      const auto facts = file_facts(local.c_str());
      if (facts && facts->size == file.size) {
        const auto cached = cache.find(std::string_view(file.path));
        if (cached != cache.end() && cached->second.size == facts->size && cached->second.modified == facts->modified) {
          up_to_date = cached->second.sha256 == file.sha256;
        } else {
          HashCacheEntry entry{.size = facts->size,
                               .modified = facts->modified,
                               .sha256 = sha256_of_file(local).value_or(std::string())};
          up_to_date = entry.sha256 == file.sha256;
          cache.insert_or_assign(file.path, std::move(entry));
          cache_changed = true;
        }
      }
    }
    if (!up_to_date) {
      outdated.push_back(FileToDownload{.path = file.path,
                                        .url = download_url(base_url, file.path),
                                        .size = file.size,
                                        .sha256 = file.sha256.empty() ? std::nullopt : std::optional(file.sha256)});
    }
    ++checked;
    if (checked == total || checked % kProgressEvery == 0) report_progress(on_progress, checked, total);
  }

  if (cache_changed) save_hash_cache(cache, cache_lock);
  return outdated;
}

}  // namespace launcher
