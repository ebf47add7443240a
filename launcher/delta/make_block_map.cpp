/*
 * Builds a block map by reading the file in groups of whole blocks and hashing each block twice,
 * weakly and strongly, beside a digest of the entire file. compute_block_map settles the sizes and
 * allocates the result, MapBuilder fills it in, and make_block_map encodes it. Threads share a
 * task counter and an error slot; the checksums need no lock because each task writes only its own
 * blocks' places.
 */
#include "launcher/delta/make_block_map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "launcher/delta/rolling_checksum.h"
#include "launcher/delta/worker_threads.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_digest.h"

namespace launcher::delta {

namespace {

// How much each thread reads at once.
constexpr std::size_t kReadPiece = 4U << 20;

// Serves one run: the task counter and the failure flag are not reset. It keeps references, so the
// file and the map must outlive it, and the map's weak and strong must already have their final
// size.
class MapBuilder {
 public:
  MapBuilder(const platform::File& file, BlockMap& map) : file_(file), map_(map) {
    // Blocks of 64 KiB go 64 to a group, blocks of 1 MiB go 4.
    blocks_per_group_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, kReadPiece / map.block_size));
    // Rounds up: 100 blocks at 64 a group make 2 groups. An empty file has none.
    groups_ = (map.block_count() + blocks_per_group_ - 1) / blocks_per_group_;
  }

  Result<> run(unsigned threads) {
    if (threads <= 1) {
      // One thread reads once, feeding the whole file's digest as it goes.
      platform::Sha256Stream whole;
      auto buffer = piece_buffer();
      BlockHasher hasher;
      // Groups must run in file order here, as the digest depends on the order of its bytes.
      for (std::uint32_t g = 0; g < groups_ && !failed_; ++g) hash_group(g, buffer, hasher, &whole);
      // Also reached with no groups, so an empty file still gets its digest.
      if (!failed_) finish_whole(whole);
      return outcome();
    }
    // Task 0 is the whole file's digest; the others are groups of blocks.
    run_indexed(threads, [&](unsigned) {
      auto buffer = piece_buffer();
      BlockHasher hasher;
      for (;;) {
        // Hands out each number once. With 2 groups the tasks are 0, 1 and 2, and a thread that
        // draws 3 is done, hence > and not >=.
        const std::uint32_t task = next_task_.fetch_add(1);
        if (task > groups_ || failed_) return;
        if (task == 0) {
          hash_whole(buffer);
        } else {
          hash_group(task - 1, buffer, hasher, nullptr);
        }
      }
    });
    return outcome();
  }

 private:
  std::vector<char> piece_buffer() const { return std::vector<char>(std::size_t{blocks_per_group_} * map_.block_size); }

  // Keeps the first error only. The atomic flag lets other threads stop without taking the lock.
  void fail(std::string text) {
    const std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(text);
    failed_ = true;
  }

  // Reads error_ without the lock, so no worker may still be running when run gets here.
  Result<> outcome() {
    if (error_) return failure(*error_);
    return {};
  }

  // Reads exactly length bytes at offset; a short read means the file changed.
  bool read(std::uint64_t offset, std::span<char> out) {
    auto got = file_.read_at(offset, out);
    if (!got) {
      fail(file_.path() + ": " + got.error().text());
      return false;
    }
    if (*got != out.size()) {
      fail(file_.path() + ": the file changed while it was hashed");
      return false;
    }
    return true;
  }

  void hash_group(std::uint32_t group, std::vector<char>& buffer, BlockHasher& hasher, platform::Sha256Stream* whole) {
    const std::uint32_t first = group * blocks_per_group_;
    const std::uint32_t last = std::min(map_.block_count(), first + blocks_per_group_);
    const std::uint64_t start = map_.block_offset(first);
    // The last group ends with the file, not at a block boundary: for 10000 bytes in 4096-byte
    // blocks, block_offset(3) would be 12288.
    const std::uint64_t end = last == map_.block_count() ? map_.file_size : map_.block_offset(last);
    const std::span<char> piece(buffer.data(), static_cast<std::size_t>(end - start));
    if (!read(start, piece)) return;
    // Set only in the single-threaded run; otherwise hash_whole reads the file a second time for
    // this.
    if (whole) whole->add(std::string_view(piece.data(), piece.size()));
    Sha256Digest digest;
    for (std::uint32_t block = first; block < last; ++block) {
      const auto window =
          piece.subspan(static_cast<std::size_t>(map_.block_offset(block) - start), map_.block_length(block));
      // Threads may write different elements of one vector at once, as long as nothing resizes it.
      map_.weak[block] = weak_of(window_hash(window));
      if (!hasher.hash(window, digest)) return fail("SHA-256 failed");
      // Only the leading strong_length bytes of the digest are kept.
      std::memcpy(map_.strong.data() + std::size_t{block} * map_.strong_length, digest.data(), map_.strong_length);
    }
  }

  // One thread walks the whole file in order, since a SHA-256 stream cannot be split among
  // threads. It stops early once another task has failed.
  void hash_whole(std::vector<char>& buffer) {
    platform::Sha256Stream whole;
    for (std::uint64_t offset = 0; offset < map_.file_size && !failed_;) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), map_.file_size - offset));
      if (!read(offset, std::span(buffer.data(), length))) return;
      whole.add(std::string_view(buffer.data(), length));
      offset += length;
    }
    if (!failed_) finish_whole(whole);
  }

  void finish_whole(const platform::Sha256Stream& whole) {
    const std::string digest = whole.digest();
    // Checking the length first keeps the copy below within both buffers.
    if (digest.size() != map_.file_sha256.size()) return fail("SHA-256 failed");
    std::memcpy(map_.file_sha256.data(), digest.data(), digest.size());
  }

  const platform::File& file_;
  BlockMap& map_;
  std::uint32_t blocks_per_group_ = 1;
  std::uint32_t groups_ = 0;
  std::atomic<std::uint32_t> next_task_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::optional<std::string> error_;  // guarded by mutex_
};

}  // namespace

Result<BlockMap> compute_block_map(const std::filesystem::path& path, const MakeMapOptions& options) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return failure(path.string() + ": " + file.error().text());
  auto info = file->info();
  if (!info) return failure(path.string() + ": " + info.error().text());

  BlockMap map;
  map.file_size = info->size;
  if (map.file_size > kMaxMappedFileSize) return failure(path.string() + ": too large for a block map");
  map.block_size = options.block_size != 0 ? options.block_size : choose_block_size(map.file_size);
  // A block size from the options is not yet checked, and blocks_for divides by it.
  if (!std::has_single_bit(map.block_size) || map.block_size < kMinBlockSize || map.block_size > kMaxBlockSize) {
    return failure("block size " + std::to_string(map.block_size) + " is out of bounds");
  }
  const std::uint64_t count = blocks_for(map.file_size, map.block_size);
  // A small block size from the options can hit this: 16 GiB in blocks of 4096 would need 2^22
  // blocks, twice the limit.
  if (count > kMaxBlockCount) return failure(path.string() + ": too many blocks for a block map");
  map.strong_length = choose_strong_length(map.file_size, map.block_size);
  // Sized in full before any thread starts, so the arrays never move while they are written.
  map.weak.resize(static_cast<std::size_t>(count));
  map.strong.resize(static_cast<std::size_t>(count) * map.strong_length);

  file->expect_sequential_reads();
  MapBuilder builder(*file, map);
  if (auto built = builder.run(worker_threads(options.threads)); !built) return std::unexpected(built.error());
  return map;
}

Result<std::string> make_block_map(const std::filesystem::path& file, const MakeMapOptions& options) {
  auto map = compute_block_map(file, options);
  if (!map) return std::unexpected(map.error());
  return encode_block_map(*map);
}

}  // namespace launcher::delta
