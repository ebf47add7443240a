#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/delta/block_map.h"

namespace launcher::delta {

// A block of the new file found in the old one.
struct ReusedBlock {
  std::uint32_t block = 0;
  std::uint64_t old_offset = 0;
  bool operator==(const ReusedBlock&) const = default;
};

// Bytes of the new file to fetch: [offset, offset + length).
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// How to build the new file: blocks copied from the old file, and the
// ranges left to fetch (neighbours merged, in file order).
struct DeltaPlan {
  std::uint64_t new_size = 0;
  std::vector<ReusedBlock> reused;  // in block order
  std::vector<ByteRange> missing;
  std::uint64_t bytes_to_fetch = 0;
  std::uint64_t bytes_reused = 0;   // copied from the old file
  std::uint64_t bytes_in_part = 0;  // found already written by an interrupted run
  bool operator==(const DeltaPlan&) const = default;
};

inline constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

// The plan for a map whose block i comes from old offset sources[i], or is
// fetched where that is kNotFound.
DeltaPlan make_plan(const BlockMap& map, const std::vector<std::uint64_t>& sources);

// The plan without the given blocks, which are in place already: their
// bytes move from bytes_to_fetch to bytes_in_part, and the missing ranges
// are cut around them.
DeltaPlan without_blocks(const BlockMap& map, const DeltaPlan& plan, const std::vector<bool>& in_place);

// The value of an HTTP Range header asking for the range: "bytes=FIRST-LAST".
std::string range_header_value(const ByteRange& range);

}  // namespace launcher::delta
