#include "launcher/delta/scan_old_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/delta/rolling_checksum.h"
#include "launcher/delta/strong_hash.h"
#include "launcher/delta/weak_index.h"
#include "launcher/delta/worker_threads.h"
#include "launcher/platform/file.h"

namespace launcher::delta {

namespace {

constexpr std::size_t kDefaultReadPiece = 4U << 20;
// A thread's range is at least this long: fewer threads for small files.
constexpr std::uint64_t kMinRangePerThread = 1U << 20;
// Matches a thread notes one by one, for joining its walk to the one before
// it; later ones only count where each block is first seen.
constexpr std::size_t kLoggedMatches = 4096;

struct Match {
  std::uint64_t offset = 0;
  std::uint32_t block = 0;  // a representative
};

// One walk along the old file: the matches it made and where it stopped.
struct Walk {
  std::vector<Match> log;             // the first matches, in order
  std::uint64_t log_end = kNotFound;  // where the first match not in the log is, if any
  std::vector<std::uint64_t> first;   // per representative: its first match after the log
  std::uint64_t exit = 0;             // the first position the walk did not look at
};

// The old file's bytes around the walk's position: read in pieces, the
// current window kept when the next piece is read.
class Window {
 public:
  Window(const platform::File& file, std::uint64_t file_size, std::size_t block, std::size_t piece)
      : file_(file), file_size_(file_size), buffer_(block + piece) {}

  // Makes [p, p + block) and as much after it as fits available.
  Result<> hold(std::uint64_t p, std::size_t block) {
    std::size_t keep = 0;
    if (p >= base_ && p < base_ + length_) {
      keep = static_cast<std::size_t>(base_ + length_ - p);
      std::memmove(buffer_.data(), buffer_.data() + (p - base_), keep);
    }
    base_ = p;
    const std::uint64_t from = p + keep;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer_.size() - keep, file_size_ - std::min(file_size_, from)));
    auto got = file_.read_at(from, std::span(buffer_.data() + keep, want));
    if (!got) return failure(file_.path() + ": " + got.error().text());
    length_ = keep + *got;
    if (length_ < block) return failure(file_.path() + ": the file changed while it was scanned");
    return {};
  }

  std::uint64_t base() const { return base_; }
  std::uint64_t end() const { return base_ + length_; }
  const char* at(std::uint64_t p) const { return buffer_.data() + (p - base_); }

 private:
  const platform::File& file_;
  std::uint64_t file_size_;
  std::vector<char> buffer_;
  std::uint64_t base_ = 0;
  std::size_t length_ = 0;
};

class Scanner {
 public:
  Scanner(const platform::File& old_file, std::uint64_t old_size, const BlockMap& map, std::uint32_t full_blocks,
          std::size_t read_piece)
      : file_(old_file),
        old_size_(old_size),
        map_(map),
        index_(map, full_blocks),
        full_blocks_(full_blocks),
        windows_(old_size >= map.block_size ? old_size - map.block_size + 1 : 0),
        read_piece_(read_piece),
        rolling_(map.block_size),
        // A block whose weak checksum keeps matching windows whose strong one
        // differs (only a map made to collide does that) stops being looked
        // for, so the hashing stays bounded; honest data misses about once
        // per 4 GiB scanned.
        miss_limit_(static_cast<std::uint16_t>(16 + std::min<std::uint64_t>(old_size >> 28, 1U << 14))) {}

  std::uint64_t windows() const { return windows_; }

  // The walk a single thread would make from start, up to the first
  // position at or past end.
  Walk walk_range(std::uint64_t start, std::uint64_t end) {
    return walk(start, [end](std::uint64_t) { return end; });
  }

  // Joins the walks of ranges [starts[i], starts[i + 1]) into the one walk
  // a single thread would have made from 0, and gives where each block is
  // first matched on it.
  std::vector<std::uint64_t> join(const std::vector<Walk>& walks, const std::vector<std::uint64_t>& starts) {
    std::vector<std::uint64_t> first(full_blocks_, kNotFound);
    auto take = [&](const Walk& walk, std::uint64_t from) {
      for (const Match& match : walk.log) {
        if (match.offset >= from) first[match.block] = std::min(first[match.block], match.offset);
      }
      for (std::uint32_t block = 0; block < full_blocks_; ++block) {
        first[block] = std::min(first[block], walk.first[block]);
      }
    };
    if (walks.empty()) return first;
    take(walks[0], 0);
    std::uint64_t position = walks[0].exit;
    for (std::size_t i = 1; i < walks.size() && !failed_; ++i) {
      const Walk& next = walks[i];
      const std::uint64_t range_end = i + 1 < starts.size() ? starts[i + 1] : windows_;
      if (position >= range_end) continue;  // a jump went past the whole range
      // Walk on from where the joined walk entered this range until it
      // stands where this range's own walk stood.
      const Walk bridge = walk(position, [&](std::uint64_t p) { return meeting_point(next, p, range_end); });
      take(bridge, 0);
      if (bridge.exit >= range_end) {
        position = bridge.exit;
      } else {
        take(next, bridge.exit);
        position = next.exit;
      }
    }
    return first;
  }

  // Where the short last block of the map's file lies in the old file, if
  // anywhere: at the old file's start, at its end, or after the block that
  // precedes it.
  std::uint64_t find_tail(std::uint32_t tail, std::uint64_t before) {
    const std::uint32_t tail_length = map_.block_length(tail);
    std::vector<std::uint64_t> places;
    if (old_size_ >= tail_length) {
      places.push_back(0);
      places.push_back(old_size_ - tail_length);
    }
    if (before != kNotFound && before + map_.block_size + tail_length <= old_size_) {
      places.push_back(before + map_.block_size);
    }
    std::sort(places.begin(), places.end());
    std::vector<char> window(tail_length);
    BlockHasher hasher;
    for (const std::uint64_t place : places) {
      auto got = file_.read_at(place, window);
      if (!got) {
        fail(file_.path() + ": " + got.error().text());
        return kNotFound;
      }
      if (*got != window.size()) {
        fail(file_.path() + ": the file changed while it was scanned");
        return kNotFound;
      }
      if (weak_of(window_hash(window)) != map_.weak[tail]) continue;
      Sha256Digest digest{};
      if (!hasher.hash(window, digest)) {
        fail("SHA-256 failed");
        return kNotFound;
      }
      if (std::memcmp(digest.data(), map_.strong_of(tail).data(), map_.strong_length) == 0) return place;
    }
    return kNotFound;
  }

  const WeakIndex& index() const { return index_; }

  Result<> outcome() const {
    if (error_) return failure(*error_);
    return {};
  }

 private:
  // Looks at every position from start on, rolling one byte on where no
  // block matches and jumping a whole block where one does, until the
  // position reaches stop_at(position), asked again after every jump.
  template <class StopAt>
  Walk walk(std::uint64_t start, const StopAt& stop_at) {
    Walk result;
    result.first.assign(full_blocks_, kNotFound);
    const std::size_t block = map_.block_size;
    std::vector<std::uint16_t> misses(full_blocks_, 0);
    BlockHasher hasher;
    Window window(file_, old_size_, block, read_piece_);

    std::uint64_t p = start;
    std::uint64_t stop = std::min(stop_at(p), windows_);
    bool fresh = true;  // the hash is to be computed at p
    std::uint64_t h = 0;
    while (p < stop && !failed_) {
      if (p < window.base() || p + block > window.end() || (!fresh && p + block == window.end())) {
        if (auto held = window.hold(p, block); !held) {
          fail(held.error());
          break;
        }
      }
      if (fresh) h = window_hash(std::span(window.at(p), block));
      fresh = false;
      // Rolls on while the byte joining the window is in the buffer.
      const std::uint64_t roll_end = std::min(stop, window.end() - block);
      const auto* bytes = reinterpret_cast<const unsigned char*>(window.at(window.base()));
      auto i = static_cast<std::size_t>(p - window.base());
      const auto last = static_cast<std::size_t>(roll_end - window.base());
      std::optional<std::uint32_t> matched;
      for (;;) {
        if (index_.may_hold(weak_of(h))) {
          matched = confirm(h, bytes + i, misses, hasher);
          if (matched) break;
        }
        if (i + 1 >= last) break;
        h = rolling_.next(h, bytes[i], bytes[i + block]);
        ++i;
      }
      p = window.base() + i;
      if (matched) {
        note(result, Match{.offset = p, .block = *matched});
        p += block;
        fresh = true;
        stop = std::max(p, std::min(stop_at(p), windows_));
        continue;
      }
      if (p + 1 >= stop) {
        ++p;
        break;
      }
      // The buffer ends at the byte that would join next: hold the window
      // at p and read on, then roll.
      if (auto held = window.hold(p, block); !held) {
        fail(held.error());
        break;
      }
      const auto* held_bytes = reinterpret_cast<const unsigned char*>(window.at(p));
      h = rolling_.next(h, held_bytes[0], held_bytes[block]);
      ++p;
    }
    result.exit = p;
    return result;
  }

  // The block (representative) whose checksums the window's match, if any.
  std::optional<std::uint32_t> confirm(std::uint64_t h, const unsigned char* window, std::vector<std::uint16_t>& misses,
                                       BlockHasher& hasher) {
    bool hashed = false;
    Sha256Digest digest{};
    std::optional<std::uint32_t> found;
    index_.for_each_block(weak_of(h), [&](std::uint32_t block) {
      if (found || misses[block] >= miss_limit_) return;
      if (!hashed) {
        if (!hasher.hash(std::span(reinterpret_cast<const char*>(window), map_.block_size), digest)) {
          fail("SHA-256 failed");
          misses[block] = miss_limit_;
          return;
        }
        hashed = true;
      }
      if (std::memcmp(digest.data(), map_.strong_of(block).data(), map_.strong_length) == 0) {
        found = block;
      } else {
        ++misses[block];
      }
    });
    return found;
  }

  static void note(Walk& walk, const Match& match) {
    if (walk.log.size() < kLoggedMatches) {
      walk.log.push_back(match);
      return;
    }
    if (walk.log_end == kNotFound) walk.log_end = match.offset;
    walk.first[match.block] = std::min(walk.first[match.block], match.offset);
  }

  // Where a walk entering next's range at p must stop: at p itself when
  // next's own walk looked at p too (from there on the two are one), else
  // where next's walk stood again after the jump that passed over p. Past
  // what next's log tells, the walk goes on to the range's end.
  std::uint64_t meeting_point(const Walk& next, std::uint64_t p, std::uint64_t range_end) const {
    if (p >= range_end) return p;
    const std::uint64_t known_until = next.log_end != kNotFound ? next.log_end : next.exit;
    if (p >= known_until) return range_end;
    const auto after = std::upper_bound(next.log.begin(), next.log.end(), p,
                                        [](std::uint64_t at, const Match& match) { return at < match.offset; });
    if (after == next.log.begin()) return p;
    const std::uint64_t jumped_from = std::prev(after)->offset;
    if (p == jumped_from || p >= jumped_from + map_.block_size) return p;
    return std::min(jumped_from + map_.block_size, range_end);
  }

  void fail(std::string text) {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(text);
    failed_ = true;
  }

  const platform::File& file_;
  std::uint64_t old_size_;
  const BlockMap& map_;
  WeakIndex index_;
  std::uint32_t full_blocks_;
  std::uint64_t windows_;
  std::size_t read_piece_;
  RollingChecksum rolling_;
  std::uint16_t miss_limit_;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::optional<std::string> error_;  // guarded by mutex_
};

}  // namespace

Result<DeltaPlan> plan_delta(const std::filesystem::path& old_path, const BlockMap& map, const ScanOptions& options) {
  auto file = platform::File::open(old_path, platform::OpenFor::reading);
  if (!file) return failure(old_path.string() + ": " + file.error().text());
  auto info = file->info();
  if (!info) return failure(old_path.string() + ": " + info.error().text());
  const std::uint32_t full_blocks = map.file_size % map.block_size == 0 ? map.block_count() : map.block_count() - 1;

  Scanner scanner(*file, info->size, map, full_blocks,
                  options.read_piece != 0 ? options.read_piece : kDefaultReadPiece);
  std::vector<std::uint64_t> first(full_blocks, kNotFound);
  const std::uint64_t windows = scanner.windows();
  if (full_blocks > 0 && windows > 0) {
    const auto threads = static_cast<unsigned>(
        options.threads != 0 ? std::min<std::uint64_t>(options.threads, windows)
                             : std::clamp<std::uint64_t>(windows / kMinRangePerThread, 1, worker_threads(0)));
    std::vector<std::uint64_t> starts;
    for (unsigned i = 0; i < threads; ++i) starts.push_back(windows * i / threads);
    std::vector<Walk> walks(threads);
    file->expect_sequential_reads();
    run_indexed(threads, [&](unsigned i) {
      walks[i] = scanner.walk_range(starts[i], i + 1 < threads ? starts[i + 1] : windows);
    });
    first = scanner.join(walks, starts);
  }

  std::vector<std::uint64_t> sources;
  sources.reserve(map.block_count());
  for (std::uint32_t block = 0; block < full_blocks; ++block)
    sources.push_back(first[scanner.index().representative(block)]);
  if (full_blocks < map.block_count()) {
    const std::uint64_t before = full_blocks > 0 ? sources.back() : kNotFound;
    sources.push_back(scanner.find_tail(full_blocks, before));
  }
  if (auto scanned = scanner.outcome(); !scanned) return std::unexpected(scanned.error());
  return make_plan(map, sources);
}

}  // namespace launcher::delta
