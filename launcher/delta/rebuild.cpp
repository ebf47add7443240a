/*
 * Puts a new file together in a part file and verifies the result. write_reused_blocks gives the
 * part its full size and copies in what the old file supplies, skip_blocks_in_part drops from the
 * plan those missing blocks the part already holds, and check_rebuilt_file compares the finished
 * file with the map's digest. The check belongs last, after the missing ranges have been filled
 * in.
 */
#include "launcher/delta/rebuild.h"

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "launcher/delta/rolling_checksum.h"
#include "launcher/delta/strong_hash.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_digest.h"

namespace launcher::delta {

namespace {

// The bare std::unexpected converts to a Result of any value type, so all three functions can
// return it.
std::unexpected<std::string> file_failure(const std::filesystem::path& path, const platform::OsError& error) {
  return failure(path.string() + ": " + error.text());
}

}  // namespace

Result<> write_reused_blocks(const std::filesystem::path& old_path, const BlockMap& map, const DeltaPlan& plan,
                             const std::filesystem::path& part_path, PartStart start) {
  auto old_file = platform::File::open(old_path, platform::OpenFor::reading);
  if (!old_file) return file_failure(old_path, old_file.error());
  // Updating keeps what an interrupted run left behind, so that skip_blocks_in_part can find it; a
  // fresh start discards it.
  auto part = platform::File::open(
      part_path, start == PartStart::fresh ? platform::OpenFor::replacing : platform::OpenFor::updating);
  if (!part) return file_failure(part_path, part.error());
  // At full length from the start, the part can take each block at its final offset, in any order.
  if (auto sized = part->truncate(plan.new_size); !sized) return file_failure(part_path, sized.error());

  // Blocks next to each other in both files go in one copy.
  for (std::size_t i = 0; i < plan.reused.size();) {
    const ReusedBlock first = plan.reused[i];
    std::uint64_t length = map.block_length(first.block);
    std::size_t next = i + 1;
    // With 4096-byte blocks, blocks 5, 6 and 7 at old offsets 100, 4196 and 20000 become one copy
    // of 8192 bytes and a second for block 7, because 100 + 8192 is not 20000.
    while (next < plan.reused.size() && plan.reused[next].block == plan.reused[next - 1].block + 1 &&
           plan.reused[next].old_offset == first.old_offset + length) {
      length += map.block_length(plan.reused[next].block);
      ++next;
    }
    if (auto copied = part->write_from_at(*old_file, first.old_offset, length, map.block_offset(first.block));
        !copied) {
      return file_failure(part_path, copied.error());
    }
    i = next;
  }
  // Most of the new file is written now: the disk takes it while the rest
  // arrives and the whole is checked, rather than in the sync before the
  // rename.
  part->start_writeback();
  // Closed explicitly so that an error on closing reaches the caller.
  if (auto closed = part->close(); !closed) return file_failure(part_path, closed.error());
  return {};
}

// Reads only the ranges the plan still lacks; reused blocks are not looked at. The part must
// exist, and the plan must come from the same map, as blocks are found by dividing offsets by its
// block size.
Result<DeltaPlan> skip_blocks_in_part(const std::filesystem::path& part_path, const BlockMap& map,
                                      const DeltaPlan& plan) {
  auto part = platform::File::open(part_path, platform::OpenFor::reading);
  if (!part) return file_failure(part_path, part.error());
  std::vector<bool> in_place(map.block_count(), false);
  std::vector<char> buffer(map.block_size);
  BlockHasher hasher;
  Sha256Digest digest{};
  for (const ByteRange& range : plan.missing) {
    for (std::uint64_t at = range.offset; at < range.offset + range.length; at += map.block_size) {
      const auto block = static_cast<std::uint32_t>(at / map.block_size);
      const std::span<char> window(buffer.data(), map.block_length(block));
      auto got = part->read_at(at, window);
      if (!got) return file_failure(part_path, got.error());
      // A short read or a weak mismatch just leaves the block to be fetched. The cheap weak
      // checksum goes first, so SHA-256 runs only on likely matches.
      if (*got != window.size() || weak_of(window_hash(window)) != map.weak[block]) continue;
      if (!hasher.hash(window, digest)) return failure("SHA-256 failed");
      // The map holds only the first strong_length bytes of each digest, so only those are
      // compared.
      in_place[block] = std::memcmp(digest.data(), map.strong_of(block).data(), map.strong_length) == 0;
    }
  }
  return without_blocks(map, plan, in_place);
}

Result<> check_rebuilt_file(const std::filesystem::path& path, const BlockMap& map) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return file_failure(path, file.error());
  auto info = file->info();
  if (!info) return file_failure(path, info.error());
  // A wrong size is reported before the costly read of the whole file.
  if (info->size != map.file_size) {
    return failure(path.string() + ": " + std::to_string(info->size) + " bytes where " + std::to_string(map.file_size) +
                   " were expected");
  }
  file->expect_sequential_reads();
  platform::Sha256Stream digest;
  const auto buffer = std::make_unique_for_overwrite<char[]>(platform::kHashBlockSize);
  for (;;) {
    auto got = file->read_some(std::span(buffer.get(), platform::kHashBlockSize));
    if (!got) return file_failure(path, got.error());
    // Zero bytes read means the end of the file; shorter reads before it are fine.
    if (*got == 0) break;
    digest.add(std::string_view(buffer.get(), *got));
  }
  // Block matches rest on shortened checksums, so this full digest is what settles that the file
  // is right. Both sides are compared as hex text and must use the same letter case.
  if (digest.hex_digest() != digest_to_hex(map.file_sha256)) {
    return failure(path.string() + ": the rebuilt file's SHA-256 does not match the block map's");
  }
  return {};
}

}  // namespace launcher::delta
