/*
 * Builds repeatable old and new byte strings for the delta tests and checks a plan against them
 * block by block. Fixed seeds make each run see the same bytes. The plan check marks blocks as
 * reused first and as fetched second in one shared table, so an overlap or a gap between the two
 * shows up.
 */
#include "tests/delta/delta_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace launcher::delta::test {

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    // Low byte first, and the inner bound cuts the last word: size 10 takes eight bytes from one
    // word and two from the next.
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

PatchedPack patched_pack() {
  constexpr std::size_t kAssets = 40;
  std::mt19937_64 random(2026);
  std::vector<std::string> assets;
  for (std::size_t i = 0; i < kAssets; ++i) {
    const std::size_t size = (32U << 10) + random() % (160U << 10);
    assets.push_back(random_bytes(size, 1000 + i));
  }
  PatchedPack pack;
  for (const auto& asset : assets) pack.old_bytes += asset;

  std::vector<std::string> patched = assets;
  for (const std::size_t replaced : {5U, 20U, 33U}) {
    // Keeping the size means a replaced asset does not shift those after it.
    patched[replaced] = random_bytes(patched[replaced].size(), 5000 + replaced);
    pack.new_asset_bytes += patched[replaced].size();
  }
  patched.erase(patched.begin() + 27);
  const std::string inserted = random_bytes(100'003, 7000);
  // 40 / 3 puts it at index 13. Its 100003 bytes are 24 * 4096 + 1699, so later assets move off
  // their old 4096-byte alignment.
  patched.insert(patched.begin() + kAssets / 3, inserted);
  pack.new_asset_bytes += inserted.size();
  pack.changes = 5;
  for (const auto& asset : patched) pack.new_bytes += asset;
  return pack;
}

void expect_plan_holds(const DeltaPlan& plan, const BlockMap& map, const std::string& old_bytes,
                       const std::string& new_bytes) {
  ASSERT_EQ(plan.new_size, new_bytes.size());
  std::vector<bool> covered(map.block_count(), false);
  std::uint64_t reused = 0;
  for (const ReusedBlock& block : plan.reused) {
    const std::uint64_t length = map.block_length(block.block);
    // Checked before the compare, which would throw for an offset past the end and shorten a
    // length that runs over it.
    ASSERT_LE(block.old_offset + length, old_bytes.size());
    ASSERT_EQ(old_bytes.compare(block.old_offset, length, new_bytes, map.block_offset(block.block), length), 0)
        << "block " << block.block << " from old offset " << block.old_offset;
    ASSERT_FALSE(covered[block.block]);
    covered[block.block] = true;
    reused += length;
  }
  std::uint64_t fetched = 0;
  std::uint64_t end_of_last = 0;
  for (std::size_t i = 0; i < plan.missing.size(); ++i) {
    const ByteRange& range = plan.missing[i];
    ASSERT_GT(range.length, 0U);
    if (i > 0) {
      ASSERT_GT(range.offset, end_of_last) << "neighbouring ranges are merged";
    }
    ASSERT_EQ(range.offset % map.block_size, 0U);
    for (std::uint64_t at = range.offset; at < range.offset + range.length; at += map.block_size) {
      const auto block = static_cast<std::uint32_t>(at / map.block_size);
      ASSERT_FALSE(covered[block]) << "block " << block << " both reused and fetched";
      covered[block] = true;
    }
    end_of_last = range.offset + range.length;
    fetched += range.length;
  }
  for (std::uint32_t block = 0; block < map.block_count(); ++block) ASSERT_TRUE(covered[block]) << block;
  EXPECT_EQ(plan.bytes_reused, reused);
  EXPECT_EQ(plan.bytes_to_fetch, fetched);
  // Catches a range that ends inside a block, which the table above would still mark as covered.
  EXPECT_EQ(reused + fetched, new_bytes.size());
}

}  // namespace launcher::delta::test
