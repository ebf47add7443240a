/*
 * Does the blocking disk work that turns an older copy of a game file into the start of its new
 * part. start_rebuild reads and parses the map and plans what the old file can give; it then
 * either sizes a fresh part and leaves the copying for later, or fills a resumed part at once and
 * narrows the plan to what is still missing. copy_reused_blocks does the postponed copying and
 * needs the result of a successful start_rebuild with the same paths.
 */
#include "launcher/client/delta_rebuild.h"

#include <span>

#include "launcher/delta/rebuild.h"
#include "launcher/delta/scan_old_file.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_info.h"

namespace launcher {

namespace {

Result<std::string> read_map(const std::string& path, std::uint64_t expected_size) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return failure(path + ": " + file.error().text());
  const auto info = file->info();
  if (!info) return failure(path + ": " + info.error().text());
  // Tested before the buffer is allocated, so a map on disk cannot claim more memory than the
  // bound.
  if (info->size != expected_size || info->size > delta::kMaxBlockMapSize) {
    return failure("block map: " + std::to_string(info->size) + " bytes where the manifest gives " +
                   std::to_string(expected_size));
  }
  std::string bytes(static_cast<std::size_t>(info->size), '\0');
  std::size_t filled = 0;
  // A read may give fewer bytes than asked for; 0 before the buffer is full means the file shrank,
  // and would otherwise loop forever.
  while (filled < bytes.size()) {
    auto got = file->read_some(std::span(bytes.data() + filled, bytes.size() - filled));
    if (!got) return failure(path + ": " + got.error().text());
    if (*got == 0) return failure(path + ": shorter than it was");
    filled += *got;
  }
  return bytes;
}

}  // namespace

Result<RebuildStart> start_rebuild(const RebuildFiles& files, std::uint64_t map_size,
                                   const delta::MappedFileIdentity& identity, bool resumed) {
  auto bytes = read_map(files.map, map_size);
  // Read once, the map is in memory: nothing of it stays beside the game file.
  (void)platform::remove_file(files.map);
  if (!bytes) return failure(std::move(bytes.error()));
  auto map = delta::parse_block_map(*bytes, identity);
  if (!map) return failure(map.error().text());
  bytes->clear();
  bytes->shrink_to_fit();

  auto plan = delta::plan_delta(files.old, *map);
  if (!plan) return failure(std::move(plan.error()));
  if (!resumed) {
    auto part = platform::File::open(files.part, platform::OpenFor::replacing);
    if (!part) return failure(files.part + ": " + part.error().text());
    // Full size from the start, so ranges and reused blocks can be written at their own offsets in
    // any order.
    if (auto sized = part->truncate(plan->new_size); !sized) return failure(files.part + ": " + sized.error().text());
    if (auto closed = part->close(); !closed) return failure(files.part + ": " + closed.error().text());
    return RebuildStart{.map = std::move(*map), .plan = std::move(*plan), .copy_left = true};
  }
  // Copying comes before the comparison, so both the blocks just copied and those left by an
  // earlier run can drop out of the ranges to fetch.
  if (auto written = delta::write_reused_blocks(files.old, *map, *plan, files.part, delta::PartStart::resumed);
      !written) {
    return failure(std::move(written.error()));
  }
  auto rest = delta::skip_blocks_in_part(files.part, *map, *plan);
  if (!rest) return failure(std::move(rest.error()));
  return RebuildStart{.map = std::move(*map), .plan = std::move(*rest)};
}

// Passes resumed for a fresh part as well: it is already sized, and ranges may be arriving in it.
Result<> copy_reused_blocks(const RebuildFiles& files, const RebuildStart& start) {
  return delta::write_reused_blocks(files.old, start.map, start.plan, files.part, delta::PartStart::resumed);
}

}  // namespace launcher
