// Planning from an old file: blocks are found at any byte offset, only what
// changed is left to fetch, and hostile or odd inputs stay harmless.

#include "launcher/delta/scan_old_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/delta/make_block_map.h"
#include "launcher/delta/rolling_checksum.h"
#include "tests/delta/delta_fixture.h"
#include "tests/support/temp_dir.h"

namespace launcher::delta {
namespace {

using launcher::test::write_file;

class ScanOldFile : public testing::Test {
 protected:
  BlockMap map_of(const std::string& bytes) {
    write_file(dir / "new", bytes);
    auto map = compute_block_map(dir / "new", {.threads = 1, .block_size = 4096});
    EXPECT_TRUE(map) << map.error();
    return map ? *map : BlockMap{};
  }

  DeltaPlan plan(const std::string& old_bytes, const BlockMap& map, const ScanOptions& options = {}) {
    write_file(dir / "old", old_bytes);
    auto planned = plan_delta(dir / "old", map, options);
    EXPECT_TRUE(planned) << planned.error();
    return planned ? *planned : DeltaPlan{};
  }

  launcher::test::TempDir dir;
};

TEST_F(ScanOldFile, PatchedPackLeavesOnlyTheChangedBlocks) {
  const test::PatchedPack pack = test::patched_pack();
  const BlockMap map = map_of(pack.new_bytes);
  const DeltaPlan planned = plan(pack.old_bytes, map);
  test::expect_plan_holds(planned, map, pack.old_bytes, pack.new_bytes);
  // Every block holding a new byte is fetched, and at most two blocks more
  // per change: the ones a change's edges cut.
  EXPECT_GE(planned.bytes_to_fetch, pack.new_asset_bytes);
  EXPECT_LE(planned.bytes_to_fetch, pack.new_asset_bytes + std::uint64_t{2} * pack.changes * map.block_size);
  EXPECT_LE(planned.missing.size(), pack.changes);
}

TEST_F(ScanOldFile, ThreadCountsAndReadPiecesDoNotChangeThePlan) {
  const test::PatchedPack pack = test::patched_pack();
  const BlockMap map = map_of(pack.new_bytes);
  const DeltaPlan one = plan(pack.old_bytes, map, {.threads = 1});
  for (const ScanOptions options :
       {ScanOptions{.threads = 2}, ScanOptions{.threads = 3, .read_piece = 65536},
        ScanOptions{.threads = 8, .read_piece = 5000}, ScanOptions{.threads = 1, .read_piece = 100}}) {
    EXPECT_EQ(plan(pack.old_bytes, map, options), one)
        << options.threads << " threads, read piece " << options.read_piece;
  }
}

// A block matched in the old file is jumped over, as one thread would: a
// place overlapping two matched blocks is not looked at, even by the
// thread whose range starts right there.
TEST_F(ScanOldFile, OverlappingPlacesDoNotDependOnThreads) {
  const std::string old_bytes = test::random_bytes(4 * 4096, 91);
  const std::string data = old_bytes.substr(0, 2 * 4096) + old_bytes.substr(6144, 4096);
  const BlockMap map = map_of(data);
  const DeltaPlan one = plan(old_bytes, map, {.threads = 1});
  test::expect_plan_holds(one, map, old_bytes, data);
  EXPECT_EQ(one.reused, (std::vector<ReusedBlock>{{.block = 0, .old_offset = 0}, {.block = 1, .old_offset = 4096}}));
  // Two threads: the second range starts at 6144, where the third block is.
  EXPECT_EQ(plan(old_bytes, map, {.threads = 2}), one);
}

TEST_F(ScanOldFile, OldFilesOfOtherSizes) {
  const std::string data = test::random_bytes(200'000, 11);  // 48 full blocks and a short one
  const BlockMap map = map_of(data);
  struct Row {
    const char* name;
    std::string old_bytes;
    std::uint64_t most_fetched;
  };
  const Row rows[] = {
      {"the same", data, 0},
      {"shifted by junk before, cut short", test::random_bytes(12'345, 12) + data.substr(0, 150'000),
       200'000 - 36 * 4096},
      {"followed by a megabyte of junk", data + test::random_bytes(1 << 20, 13), 0},
      {"cut inside its last block", data.substr(0, 199'000), 200'000 % 4096},
      {"a block's worth", data.substr(4096 * 7, 4096), 200'000 - 4096},
      {"shorter than a block", data.substr(0, 3000), 200'000},
      {"empty", "", 200'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DeltaPlan planned = plan(row.old_bytes, map);
    test::expect_plan_holds(planned, map, row.old_bytes, data);
    EXPECT_LE(planned.bytes_to_fetch, row.most_fetched);
  }
  // Nothing on disk to reuse: one range, the whole file.
  const DeltaPlan from_nothing = plan("", map);
  EXPECT_EQ(from_nothing.missing, (std::vector<ByteRange>{{.offset = 0, .length = 200'000}}));
  EXPECT_EQ(from_nothing.bytes_reused, 0U);
}

TEST_F(ScanOldFile, FilesOfOneShortBlockOrNone) {
  const std::string small = test::random_bytes(3000, 21);
  const BlockMap map = map_of(small);
  ASSERT_EQ(map.block_count(), 1U);
  for (const std::string& old_bytes : {small, test::random_bytes(500, 22) + small, small + "tail"}) {
    const DeltaPlan planned = plan(old_bytes, map);
    test::expect_plan_holds(planned, map, old_bytes, small);
    EXPECT_EQ(planned.bytes_reused, 3000U);
  }
  const BlockMap empty = map_of("");
  const DeltaPlan planned = plan(test::random_bytes(10'000, 23), empty);
  EXPECT_EQ(planned, DeltaPlan{});
}

TEST_F(ScanOldFile, RepeatedBlocksAreFoundTogether) {
  const std::string zeros(4096 * 40, '\0');
  const std::string data = test::random_bytes(50'000, 31) + zeros + test::random_bytes(50'000, 32) + zeros;
  const BlockMap map = map_of(data);
  // The old file has zeros only in one long run, far from where they were.
  const std::string old_bytes = data.substr(0, 50'000) + test::random_bytes(9000, 33) + std::string(3 << 20, '\0');
  const DeltaPlan planned = plan(old_bytes, map);
  test::expect_plan_holds(planned, map, old_bytes, data);
  std::uint64_t zero_blocks = 0;
  for (std::uint32_t block = 0; block < map.block_count(); ++block) {
    const std::uint32_t length = map.block_length(block);
    if (data.compare(map.block_offset(block), length, zeros, 0, length) == 0) ++zero_blocks;
  }
  std::uint64_t reused_zero_blocks = 0;
  for (const ReusedBlock& block : planned.reused) {
    if (block.old_offset >= 59'000) ++reused_zero_blocks;
  }
  EXPECT_GE(zero_blocks, 70U);
  EXPECT_EQ(reused_zero_blocks, zero_blocks);
}

TEST_F(ScanOldFile, StrongChecksumsRejectWeakCollisions) {
  const std::string data = test::random_bytes(4096 * 64, 41);
  BlockMap map = map_of(data);
  // Weak checksums that match the old file, strong ones that do not.
  BlockMap forged = map;
  for (char& c : forged.strong) c = static_cast<char>(c ^ 0x5a);
  DeltaPlan planned = plan(data, forged);
  EXPECT_EQ(planned.bytes_reused, 0U);
  EXPECT_EQ(planned.missing, (std::vector<ByteRange>{{.offset = 0, .length = data.size()}}));

  // Every block claims the weak checksum of a window of zeros, and the old
  // file is zeros: a hit at every offset, each rejected, and the scan ends
  // because blocks that keep missing stop being looked for.
  const std::uint32_t zero_weak = weak_of(window_hash(std::string(4096, '\0')));
  for (auto& weak : forged.weak) weak = zero_weak;
  for (std::size_t i = 0; i < forged.strong.size(); ++i) forged.strong[i] = static_cast<char>(i);
  planned = plan(std::string(8 << 20, '\0'), forged);
  EXPECT_EQ(planned.bytes_reused, 0U);

  // An honest block among a few colliding ones is still found.
  BlockMap some = map;
  const BlockMap zeros_map = map_of(std::string(4096 * 64, '\0'));
  ASSERT_EQ(zeros_map.strong_length, some.strong_length);
  for (std::uint32_t block = 0; block < 12; ++block) some.weak[block] = zero_weak;
  std::memcpy(some.strong.data() + 3 * some.strong_length, zeros_map.strong_of(0).data(), some.strong_length);
  planned = plan(std::string(8 << 20, '\0'), some);
  ASSERT_EQ(planned.reused.size(), 1U);
  EXPECT_EQ(planned.reused[0], (ReusedBlock{.block = 3, .old_offset = 0}));
}

TEST_F(ScanOldFile, MissingOldFileIsAnError) {
  const BlockMap map = map_of(test::random_bytes(10'000, 51));
  EXPECT_FALSE(plan_delta(dir / "nothing", map));
}

}  // namespace
}  // namespace launcher::delta
