#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "launcher/delta/block_map.h"

namespace launcher::delta {

// Looks blocks up by weak checksum while scanning: a bit filter answers "no"
// for almost every window at one memory read, and a bucketed sorted table
// gives the blocks behind a "maybe".
//
// Blocks with the same weak and strong checksums (runs of zeros, say) are
// one entry, under the first of them, their representative. At most
// kMaxEntriesPerWeak different blocks share a weak checksum in the table;
// more happen only in a map made to collide, and those blocks are fetched.
class WeakIndex {
 public:
  static constexpr std::size_t kMaxEntriesPerWeak = 16;

  // Indexes blocks [0, blocks) of the map.
  WeakIndex(const BlockMap& map, std::uint32_t blocks);

  bool may_hold(std::uint32_t weak) const {
    const std::uint32_t slot = weak >> filter_shift_;
    return ((filter_[slot >> 6] >> (slot & 63)) & 1) != 0;
  }

  // Calls found(block) for every indexed representative with this weak checksum.
  template <class F>
  void for_each_block(std::uint32_t weak, F&& found) const {
    const std::uint32_t bucket = weak >> bucket_shift_;
    for (std::uint32_t i = buckets_[bucket]; i < buckets_[bucket + 1]; ++i) {
      if (entries_[i].first == weak) found(entries_[i].second);
    }
  }

  // The block that stands for this one: found where it is found.
  std::uint32_t representative(std::uint32_t block) const { return representatives_[block]; }

 private:
  unsigned filter_shift_ = 0;
  unsigned bucket_shift_ = 0;
  std::vector<std::uint64_t> filter_;
  std::vector<std::uint32_t> buckets_;                            // start of each bucket in entries_
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_;  // (weak, block), sorted
  std::vector<std::uint32_t> representatives_;
};

}  // namespace launcher::delta
