#include "launcher/delta/delta_plan.h"

namespace launcher::delta {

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
    if (!plan.missing.empty() && plan.missing.back().offset + plan.missing.back().length == offset) {
      plan.missing.back().length += length;
    } else {
      plan.missing.push_back(ByteRange{.offset = offset, .length = length});
    }
    plan.bytes_to_fetch += length;
  }
  return plan;
}

std::string range_header_value(const ByteRange& range) {
  return "bytes=" + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
}

}  // namespace launcher::delta
