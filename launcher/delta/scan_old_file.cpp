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

// Where each full block was first seen, shared by the threads: a thread
// skips the strong check of a block already seen before where it stands,
// and the earliest place wins whichever thread finds it.
class FirstSeen {
 public:
  explicit FirstSeen(std::size_t blocks) : offsets_(blocks) {
    for (auto& offset : offsets_) offset.store(kNotFound, std::memory_order_relaxed);
  }
  bool seen_before(std::uint32_t block, std::uint64_t offset) const {
    return offsets_[block].load(std::memory_order_relaxed) < offset;
  }
  void saw(std::uint32_t block, std::uint64_t offset) {
    auto current = offsets_[block].load(std::memory_order_relaxed);
    while (offset < current && !offsets_[block].compare_exchange_weak(current, offset, std::memory_order_relaxed)) {
    }
  }
  std::uint64_t at(std::uint32_t block) const { return offsets_[block].load(std::memory_order_relaxed); }

 private:
  std::vector<std::atomic<std::uint64_t>> offsets_;
};

class Scanner {
 public:
  Scanner(const platform::File& old_file, std::uint64_t old_size, const BlockMap& map, std::uint32_t full_blocks,
          std::size_t read_piece)
      : file_(old_file),
        old_size_(old_size),
        map_(map),
        index_(map, full_blocks),
        first_seen_(full_blocks),
        full_blocks_(full_blocks),
        read_piece_(read_piece),
        // A block whose weak checksum keeps matching windows whose strong one
        // differs (only a map made to collide does that) stops being looked
        // for, so the hashing stays bounded; honest data misses about once
        // per 4 GiB scanned.
        miss_limit_(static_cast<std::uint16_t>(16 + std::min<std::uint64_t>(old_size >> 28, 1U << 14))) {}

  // Scans the window starts [begin, end), end <= old size - block size + 1.
  void scan_range(std::uint64_t begin, std::uint64_t end) {
    const std::size_t block = map_.block_size;
    ThreadState state{.misses = std::vector<std::uint16_t>(full_blocks_, 0), .hasher = {}};
    std::vector<char> buffer(block + read_piece_);
    std::uint64_t base = begin;
    std::size_t length = 0;
    if (!fill(buffer, base, 0, length)) return;
    if (length < block) return fail_changed();
    const RollingChecksum rolling(block);
    std::uint64_t h = window_hash(std::span(buffer.data(), block));
    std::uint64_t p = begin;
    for (;;) {
      // Rolls on from p while the byte joining the window is in the buffer.
      const std::uint64_t roll_stop = std::min(end - 1, base + length - block);
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
      const auto stop = static_cast<std::size_t>(roll_stop - base);
      for (auto i = static_cast<std::size_t>(p - base); i < stop; ++i) {
        if (index_.may_hold(weak_of(h))) look_up(h, base + i, buffer.data() + i, state);
        h = rolling.next(h, bytes[i], bytes[i + block]);
      }
      p = roll_stop;
      if (p == end - 1) {
        if (index_.may_hold(weak_of(h))) look_up(h, p, buffer.data() + (p - base), state);
        return;
      }
      if (failed_) return;
      // The buffer ends here: keep the window at p and read on after it.
      const auto keep = static_cast<std::size_t>(base + length - p);
      std::memmove(buffer.data(), buffer.data() + (p - base), keep);
      base = p;
      if (!fill(buffer, base, keep, length)) return;
      if (length <= keep) return fail_changed();
    }
  }

  // Where the short last block of the map's file lies in the old file, if
  // anywhere: at the old file's end, at its start, or after the block that
  // precedes it.
  void find_tail(std::uint32_t tail) {
    const std::uint32_t tail_length = map_.block_length(tail);
    std::vector<std::uint64_t> places;
    if (old_size_ >= tail_length) {
      places.push_back(0);
      places.push_back(old_size_ - tail_length);
    }
    const std::uint64_t before = tail > 0 ? first_seen_.at(index_.representative(tail - 1)) : kNotFound;
    if (before != kNotFound) {
      const std::uint64_t after = before + map_.block_size;
      if (after + tail_length <= old_size_) places.push_back(after);
    }
    std::sort(places.begin(), places.end());
    std::vector<char> window(tail_length);
    BlockHasher hasher;
    for (const std::uint64_t place : places) {
      auto got = file_.read_at(place, window);
      if (!got) return fail(file_.path() + ": " + got.error().text());
      if (*got != window.size()) return fail_changed();
      Sha256Digest digest{};
      if (weak_of(window_hash(window)) != map_.weak[tail]) continue;
      if (!hasher.hash(window, digest)) return fail("SHA-256 failed");
      if (std::memcmp(digest.data(), map_.strong_of(tail).data(), map_.strong_length) == 0) {
        tail_source_ = place;
        return;
      }
    }
  }

  std::vector<std::uint64_t> sources() const {
    std::vector<std::uint64_t> out;
    out.reserve(map_.block_count());
    for (std::uint32_t block = 0; block < full_blocks_; ++block) {
      out.push_back(first_seen_.at(index_.representative(block)));
    }
    if (full_blocks_ < map_.block_count()) out.push_back(tail_source_);
    return out;
  }

  Result<> outcome() const {
    if (error_) return failure(*error_);
    return {};
  }

 private:
  struct ThreadState {
    std::vector<std::uint16_t> misses;  // failed strong checks per block
    BlockHasher hasher;
  };

  void look_up(std::uint64_t h, std::uint64_t offset, const char* window, ThreadState& state) {
    bool hashed = false;
    Sha256Digest digest{};
    index_.for_each_block(weak_of(h), [&](std::uint32_t block) {
      if (first_seen_.seen_before(block, offset) || state.misses[block] >= miss_limit_ || failed_) return;
      if (!hashed) {
        if (!state.hasher.hash(std::span(window, map_.block_size), digest)) return fail("SHA-256 failed");
        hashed = true;
      }
      if (std::memcmp(digest.data(), map_.strong_of(block).data(), map_.strong_length) == 0) {
        first_seen_.saw(block, offset);
      } else {
        ++state.misses[block];
      }
    });
  }

  // Reads the buffer full from base + keep, after the keep bytes already in it.
  bool fill(std::vector<char>& buffer, std::uint64_t base, std::size_t keep, std::size_t& length) {
    const std::uint64_t from = base + keep;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - keep, old_size_ - std::min(old_size_, from)));
    auto got = file_.read_at(from, std::span(buffer.data() + keep, want));
    if (!got) {
      fail(file_.path() + ": " + got.error().text());
      return false;
    }
    length = keep + *got;
    return true;
  }

  void fail_changed() { fail(file_.path() + ": the file changed while it was scanned"); }

  void fail(std::string text) {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(text);
    failed_ = true;
  }

  const platform::File& file_;
  std::uint64_t old_size_;
  const BlockMap& map_;
  WeakIndex index_;
  FirstSeen first_seen_;
  std::uint32_t full_blocks_;
  std::size_t read_piece_;
  std::uint16_t miss_limit_;
  std::uint64_t tail_source_ = kNotFound;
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
  const std::uint64_t old_size = info->size;
  const std::uint32_t full_blocks = map.file_size % map.block_size == 0 ? map.block_count() : map.block_count() - 1;

  Scanner scanner(*file, old_size, map, full_blocks, options.read_piece != 0 ? options.read_piece : kDefaultReadPiece);
  if (full_blocks > 0 && old_size >= map.block_size) {
    const std::uint64_t windows = old_size - map.block_size + 1;
    const auto threads = static_cast<unsigned>(
        options.threads != 0 ? std::min<std::uint64_t>(options.threads, windows)
                             : std::clamp<std::uint64_t>(windows / kMinRangePerThread, 1, worker_threads(0)));
    file->expect_sequential_reads();
    run_indexed(threads, [&](unsigned i) {
      const std::uint64_t begin = windows * i / threads;
      const std::uint64_t end = windows * (i + 1) / threads;
      if (begin < end) scanner.scan_range(begin, end);
    });
  }
  if (full_blocks < map.block_count()) scanner.find_tail(full_blocks);
  if (auto scanned = scanner.outcome(); !scanned) return std::unexpected(scanned.error());
  return make_plan(map, scanner.sources());
}

}  // namespace launcher::delta
