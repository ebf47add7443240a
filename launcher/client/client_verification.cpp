#include "launcher/client/client_verification.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>

#include "launcher/app/thread_annotations.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/pass_threads.h"
#include "launcher/client/progress_pacer.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/state/hash_cache.h"
#include "launcher/state/hash_cache_index.h"

namespace launcher {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Entries a thread looks at before it takes the next share of the list:
// enough that the shared counter costs nothing beside the stats.
constexpr std::size_t kLookShare = 256;
// A file at least this long is hashed as a task of its own; shorter ones go
// together up to this many bytes or kHashShareFiles files.
constexpr std::uint64_t kHashShareBytes = 1 << 20;
constexpr std::size_t kHashShareFiles = 64;

enum class Finding : unsigned char {
  outdated,
  up_to_date,
  of_listed_length,  // the cache is still to be asked
  to_hash,
};

struct Entry {
  Finding finding = Finding::outdated;
  FileFacts facts;
  bool old_copy = false;   // a regular file stands at its place, whatever its length
  std::size_t digest = 0;  // index into the pass's digests, for an entry to hash
  std::atomic<bool> settled{false};
};

// A file the pass reads, once however often the list names it.
struct Digest {
  std::size_t entry = 0;  // the first listing
  std::string sha256;
};

std::string download_url(std::string_view base_url, std::string_view relative) {
  std::string url;
  url.reserve(base_url.size() + relative.size());
  url.append(base_url);
  for (char c : relative) url += c == '\\' ? '/' : c;
  return url;
}

// Sends the entries settled so far, in list order, whichever thread settled
// them; the clock is read once per entry, so with a given clock the reports
// are the same however the work was shared out.
class ProgressInOrder {
 public:
  ProgressInOrder(std::span<Entry> entries, const std::function<void(const CheckProgress&)>& on_progress,
                  ProgressPacer::Clock clock)
      : entries_(entries), on_progress_(on_progress), pacer_(entries.size(), kProgressInterval, std::move(clock)) {}

  void advance() {
    const MutexLock lock(mutex_);
    while (reported_ < entries_.size() && entries_[reported_].settled.load(std::memory_order_acquire)) {
      ++reported_;
      if (pacer_.due(reported_)) report(reported_);
    }
  }

 private:
  void report(std::uint64_t checked) REQUIRES(mutex_) {
    if (!on_progress_) return;
    try {
      on_progress_(CheckProgress{.checked = checked, .total = entries_.size()});
    } catch (...) {
      // The page missing one progress step changes nothing about the result.
    }
  }

  std::span<Entry> entries_;
  const std::function<void(const CheckProgress&)>& on_progress_;
  Mutex mutex_;
  ProgressPacer pacer_ GUARDED_BY(mutex_);
  std::uint64_t reported_ GUARDED_BY(mutex_) = 0;
};

class Pass {
 public:
  Pass(const std::vector<ClientFileInfo>& files, std::string_view game_folder,
       const std::function<void(const CheckProgress&)>& on_progress, const VerificationOptions& options)
      : files_(files),
        game_folder_(game_folder),
        entries_(std::make_unique<Entry[]>(files.size())),
        progress_(std::span(entries_.get(), files.size()), on_progress, options.clock),
        threads_(options.threads == 0 ? default_pass_threads() : options.threads) {}

  // Stats every file and settles those missing or of another length. The
  // first thread to start runs load_cache meanwhile, so reading the cache
  // file and the stats overlap.
  void stat_all(const std::function<void()>& load_cache) {
    std::atomic_flag loader_chosen;
    std::atomic<std::size_t> next{0};
    run_on_threads(thread_count(share_count()), [&] {
      if (!loader_chosen.test_and_set()) load_cache();
      std::string local(game_folder_);
      platform::FileInfoReader reader;
      for (std::size_t share; (share = next.fetch_add(1)) < share_count();) {
        for (std::size_t i = share * kLookShare; i < share_end(share); ++i) {
          stat_one(files_[i], entries_[i], local, reader);
          if (entries_[i].finding == Finding::outdated) entries_[i].settled.store(true, std::memory_order_release);
        }
        progress_.advance();
      }
    });
  }

  // Settles the files the cache vouches for at their length and time; the
  // rest are to be hashed.
  void consult(const HashCacheIndex& cache) {
    std::atomic<std::size_t> next{0};
    run_on_threads(thread_count(share_count()), [&] {
      for (std::size_t share; (share = next.fetch_add(1)) < share_count();) {
        for (std::size_t i = share * kLookShare; i < share_end(share); ++i) {
          Entry& entry = entries_[i];
          if (entry.finding != Finding::of_listed_length) continue;
          const HashCacheIndex::Entry* cached = cache.find(files_[i].path);
          if (cached == nullptr || cached->size != entry.facts.size || cached->modified != entry.facts.modified) {
            entry.finding = Finding::to_hash;
            continue;
          }
          entry.finding = cached->sha256 == files_[i].sha256 ? Finding::up_to_date : Finding::outdated;
          entry.settled.store(true, std::memory_order_release);
        }
        progress_.advance();
      }
    });
  }

  // Hashes what the cache could not vouch for: long files first, longest
  // first, so that none is left running alone at the end; then the short
  // ones in list order, so progress moves on steadily.
  void hash() {
    std::vector<std::size_t> repeats;  // entries whose path an earlier entry to hash already names
    std::unordered_map<std::string_view, std::size_t> first_listing;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (entries_[i].finding != Finding::to_hash) continue;
      const auto [found, added] = first_listing.try_emplace(files_[i].path, digests_.size());
      entries_[i].digest = found->second;
      if (added) {
        digests_.push_back(Digest{.entry = i, .sha256 = {}});
      } else {
        repeats.push_back(i);
      }
    }
    if (digests_.empty()) return;

    std::vector<std::size_t> order(digests_.size());
    for (std::size_t d = 0; d < order.size(); ++d) order[d] = d;
    const auto length = [&](std::size_t d) { return files_[digests_[d].entry].size; };
    const auto long_end =
        std::ranges::stable_partition(order, [&](std::size_t d) { return length(d) >= kHashShareBytes; }).begin();
    std::stable_sort(order.begin(), long_end, [&](std::size_t a, std::size_t b) { return length(a) > length(b); });
    std::vector<std::size_t> share_ends;
    std::uint64_t share_bytes = 0;
    std::size_t share_files = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      share_bytes += length(order[k]);
      ++share_files;
      if (share_bytes >= kHashShareBytes || share_files == kHashShareFiles || k + 1 == order.size()) {
        share_ends.push_back(k + 1);
        share_bytes = 0;
        share_files = 0;
      }
    }

    std::atomic<std::size_t> next{0};
    run_on_threads(thread_count(share_ends.size()), [&] {
      // One read buffer per thread, whatever the files' lengths.
      const auto buffer = std::make_unique_for_overwrite<char[]>(platform::kHashBlockSize);
      std::string local(game_folder_);
      for (std::size_t share; (share = next.fetch_add(1)) < share_ends.size();) {
        for (std::size_t k = share == 0 ? 0 : share_ends[share - 1]; k < share_ends[share]; ++k) {
          Digest& digest = digests_[order[k]];
          local.resize(game_folder_.size());
          append_game_file_path(local, files_[digest.entry].path);  // accepted when it was stat'd
          digest.sha256 = platform::sha256_of_file(local, std::span(buffer.get(), platform::kHashBlockSize))
                              .value_or(std::string());
          settle_hashed(digest.entry);
        }
        progress_.advance();
      }
    });
    for (const std::size_t i : repeats) settle_hashed(i);
    progress_.advance();
  }

  // What was hashed, in list order, as the cache records it.
  void record(HashCache& cache) const {
    for (const Digest& digest : digests_) {
      const Entry& entry = entries_[digest.entry];
      cache.insert_or_assign(
          files_[digest.entry].path,
          HashCacheEntry{.size = entry.facts.size, .modified = entry.facts.modified, .sha256 = digest.sha256});
    }
  }
  bool hashed_any() const { return !digests_.empty(); }

  OutdatedFiles outdated(std::string_view base_url) const {
    OutdatedFiles found;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (entries_[i].finding == Finding::up_to_date) continue;
      const ClientFileInfo& file = files_[i];
      found.files.push_back(FileToDownload{.path = file.path,
                                           .url = download_url(base_url, file.path),
                                           .size = file.size,
                                           .sha256 = file.sha256.empty() ? std::nullopt : std::optional(file.sha256),
                                           .blocks = file.blocks});
      if (file.blocks && entries_[i].old_copy) ++found.rebuildable;
    }
    return found;
  }

 private:
  unsigned thread_count(std::size_t tasks) const {
    return static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, threads_));
  }

  std::size_t share_count() const { return (files_.size() + kLookShare - 1) / kLookShare; }
  std::size_t share_end(std::size_t share) const { return std::min(files_.size(), (share + 1) * kLookShare); }

  void stat_one(const ClientFileInfo& file, Entry& entry, std::string& local, platform::FileInfoReader& reader) const {
    local.resize(game_folder_.size());
    // A path that could reach outside the game folder is never looked at; it
    // is listed as outdated and the download refuses it. The player's links
    // are read through (launcher/platform/player_links.h).
    if (!append_game_file_path(local, file.path)) return;
    const auto info = reader.info(local);
    if (!info) return;
    entry.old_copy = info->kind == platform::FileKind::regular;
    const FileFacts facts = file_facts(*info);
    if (facts.size != file.size) return;
    entry.facts = facts;
    entry.finding = Finding::of_listed_length;
  }

  void settle_hashed(std::size_t i) {
    Entry& entry = entries_[i];
    entry.finding = digests_[entry.digest].sha256 == files_[i].sha256 ? Finding::up_to_date : Finding::outdated;
    entry.settled.store(true, std::memory_order_release);
  }

  const std::vector<ClientFileInfo>& files_;
  std::string_view game_folder_;
  std::unique_ptr<Entry[]> entries_;
  std::vector<Digest> digests_;
  ProgressInOrder progress_;
  unsigned threads_;
};

}  // namespace

OutdatedFiles verify_client_files(const std::vector<ClientFileInfo>& files, std::string_view base_url,
                                  std::string_view game_folder,
                                  const std::function<void(const CheckProgress&)>& on_progress, CachedDigests digests,
                                  const VerificationOptions& options) {
  // Held for the whole pass: a second pass waits and then starts from the
  // entries this one records instead of hashing the same files again.
  const HashCacheLock cache_lock = lock_hash_cache();
  // Rebuilt from nothing: every file is hashed, and the cache saved holds
  // only what this pass read, so no entry that vouched for changed bytes
  // survives it.
  const bool rebuilt = digests == CachedDigests::rebuilt;
  HashCacheIndex cached;

  // The cache is only read while the threads run; what they hashed goes
  // into it afterwards, in list order, so the saved file is the same
  // however many threads read.
  Pass pass(files, game_folder, on_progress, options);
  pass.stat_all([&] {
    if (!rebuilt) cached = load_hash_cache_index(cache_lock);
  });
  pass.consult(cached);
  pass.hash();
  if (rebuilt || pass.hashed_any()) {
    HashCache cache = cached.to_cache();
    pass.record(cache);
    save_hash_cache(cache, cache_lock);
  }
  return pass.outdated(base_url);
}

}  // namespace launcher
