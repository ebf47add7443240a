/*
 * Turns the result of a block search into copies from the old file and ranges to download.
 * make_plan builds the full plan, without_blocks narrows it after an interrupted run, and
 * range_header_value words one range for a request.
 */
#include "launcher/delta/delta_plan.h"

namespace launcher::delta {

// sources needs an entry for every block of the map.
DeltaPlan make_plan(const BlockMap& map, const std::vector<std::uint64_t>& sources) {
  DeltaPlan plan;
  plan.new_size = map.file_size;
  for (std::uint32_t block = 0; block < map.block_count(); ++block) {
    const std::uint64_t length = map.block_length(block);
    if (sources[block] != kNotFound) {
      plan.reused.push_back(ReusedBlock{.block = block, .old_offset = sources[block]});
      plan.bytes_reused += length;
      continue;
    }
    const std::uint64_t offset = map.block_offset(block);
    // Missing blocks 2 and 3 of 4096 bytes merge: 8192 + 4096 is block 3's offset.
    if (!plan.missing.empty() && plan.missing.back().offset + plan.missing.back().length == offset) {
      plan.missing.back().length += length;
    } else {
      plan.missing.push_back(ByteRange{.offset = offset, .length = length});
    }
    plan.bytes_to_fetch += length;
  }
  return plan;
}

DeltaPlan without_blocks(const BlockMap& map, const DeltaPlan& plan, const std::vector<bool>& in_place) {
  DeltaPlan cut = plan;
  cut.missing.clear();
  cut.bytes_to_fetch = 0;
  for (const ByteRange& range : plan.missing) {
    // Steps block by block, which relies on ranges starting at block boundaries, as make_plan's
    // do.
    for (std::uint64_t at = range.offset; at < range.offset + range.length; at += map.block_size) {
      const auto block = static_cast<std::uint32_t>(at / map.block_size);
      const std::uint64_t length = map.block_length(block);
      // A block in place ends the run, so the next missing one opens a new range.
      if (in_place[block]) {
        cut.bytes_in_part += length;
      } else if (!cut.missing.empty() && cut.missing.back().offset + cut.missing.back().length == at) {
        cut.missing.back().length += length;
        cut.bytes_to_fetch += length;
      } else {
        cut.missing.push_back(ByteRange{.offset = at, .length = length});
        cut.bytes_to_fetch += length;
      }
    }
  }
  return cut;
}

// The last byte is inclusive: offset 8192, length 4096 gives "bytes=8192-12287". The length must
// not be zero.
std::string range_header_value(const ByteRange& range) {
  return "bytes=" + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
}

}  // namespace launcher::delta
