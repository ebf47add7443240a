/*
 * Builds the lookup tables that a scan probes by weak checksum. Sorting the blocks puts duplicates
 * side by side, so one pass picks representatives and fills entries_ in weak order; the filter and
 * the bucket starts are then derived from entries_.
 */
#include "launcher/delta/weak_index.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace launcher::delta {

namespace {

// 64 filter bits per block pass about one window in 64 to the table; the
// filter stays within 8 MiB however many blocks there are.
constexpr unsigned kMinFilterBits = 16;
constexpr unsigned kMaxFilterBits = 26;

// The smallest n with 2^n >= count: 5 gives 3, while 0 and 1 give 0.
unsigned bits_for(std::uint64_t count) {
  return static_cast<unsigned>(std::bit_width(std::max<std::uint64_t>(count, 1) - 1));
}

}  // namespace

WeakIndex::WeakIndex(const BlockMap& map, std::uint32_t blocks) : representatives_(blocks) {
  // Blocks in order of weak, then strong checksum, then place.
  std::vector<std::uint32_t> order(blocks);
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (map.weak[a] != map.weak[b]) return map.weak[a] < map.weak[b];
    const int strong = map.strong_of(a).compare(map.strong_of(b));
    return strong != 0 ? strong < 0 : a < b;
  });
  std::size_t same_weak = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t block = order[i];
    const bool new_weak = i == 0 || map.weak[order[i - 1]] != map.weak[block];
    // Equal blocks sort by place, so the run's first is the lowest block and its number is copied
    // along the run.
    if (!new_weak && map.strong_of(order[i - 1]) == map.strong_of(block)) {
      representatives_[block] = representatives_[order[i - 1]];
      continue;
    }
    representatives_[block] = block;
    same_weak = new_weak ? 1 : same_weak + 1;
    // A block past the limit still represents itself but has no entry, so lookups never report it.
    if (same_weak <= kMaxEntriesPerWeak) entries_.emplace_back(map.weak[block], block);
  }

  // For 3000 entries, 192000 bits round up to 2^18: a shift of 14 and 4096 words.
  const unsigned filter_bits =
      std::clamp(bits_for(std::uint64_t{entries_.size()} * 64), kMinFilterBits, kMaxFilterBits);
  filter_shift_ = 32 - filter_bits;
  filter_.assign((std::size_t{1} << filter_bits) / 64, 0);
  for (const auto& entry : entries_) {
    const std::uint32_t slot = entry.first >> filter_shift_;
    filter_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
  }
  // At least one bit, since shifting a 32-bit value by 32 is undefined.
  const unsigned bucket_bits = std::clamp(bits_for(entries_.size()), 1U, 24U);
  bucket_shift_ = 32 - bucket_bits;
  buckets_.assign((std::size_t{1} << bucket_bits) + 1, 0);
  // Counting one place ahead makes the running sum yield starts: bucket sizes 2, 0, 3 become 0, 2,
  // 2, 5.
  for (const auto& entry : entries_) ++buckets_[(entry.first >> bucket_shift_) + 1];
  for (std::size_t i = 1; i < buckets_.size(); ++i) buckets_[i] += buckets_[i - 1];
}

}  // namespace launcher::delta
