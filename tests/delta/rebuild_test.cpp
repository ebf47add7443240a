// A part built from the plan and the fetched ranges is the new file, and the
// final check refuses anything else.

#include "launcher/delta/rebuild.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/delta/make_block_map.h"
#include "launcher/delta/scan_old_file.h"
#include "launcher/platform/file.h"
#include "tests/delta/delta_fixture.h"
#include "tests/support/temp_dir.h"

namespace launcher::delta {
namespace {

using launcher::test::read_file;
using launcher::test::write_file;

// Walks the whole path: map the new file, plan from the old one, write the reused blocks, fill in
// the missing ranges, then check the result. The new file's own bytes stand in for the download.
TEST(Rebuild, PartFromOldBlocksAndFetchedRangesIsTheNewFile) {
  launcher::test::TempDir dir;
  const test::PatchedPack pack = test::patched_pack();
  write_file(dir / "new", pack.new_bytes);
  write_file(dir / "old", pack.old_bytes);
  const auto map = compute_block_map(dir / "new", {.block_size = 4096});
  ASSERT_TRUE(map) << map.error();
  const auto plan = plan_delta(dir / "old", *map);
  ASSERT_TRUE(plan) << plan.error();

  // A stale part from an earlier try is truncated first.
  write_file(dir / "new.part", std::string(pack.new_bytes.size() + 1000, 'x'));
  ASSERT_TRUE(write_reused_blocks(dir / "old", *map, *plan, dir / "new.part"));
  // The old file is only a source and must come through unchanged.
  EXPECT_EQ(read_file(dir / "old"), pack.old_bytes);
  EXPECT_FALSE(check_rebuilt_file(dir / "new.part", *map)) << "ranges not yet written";

  // Opened for updating because the reused blocks already in the part have to survive.
  auto part = platform::File::open(dir / "new.part", platform::OpenFor::updating);
  ASSERT_TRUE(part);
  // Fetched ranges may land in any order.
  for (auto range = plan->missing.rbegin(); range != plan->missing.rend(); ++range) {
    ASSERT_TRUE(
        part->write_all_at(range->offset, std::string_view(pack.new_bytes).substr(range->offset, range->length)));
  }
  // Closed before the part is read back by path, so that the comparison sees finished writes.
  ASSERT_TRUE(part->close());
  EXPECT_EQ(read_file(dir / "new.part"), pack.new_bytes);
  EXPECT_TRUE(check_rebuilt_file(dir / "new.part", *map));
}

// An interrupted run left some ranges written, one of them only in part:
// the next run fetches only the rest, and keeps what the part holds.
TEST(Rebuild, ResumedPartFetchesOnlyWhatIsNotThere) {
  launcher::test::TempDir dir;
  const test::PatchedPack pack = test::patched_pack();
  write_file(dir / "new", pack.new_bytes);
  write_file(dir / "old", pack.old_bytes);
  const auto map = compute_block_map(dir / "new", {.block_size = 4096});
  ASSERT_TRUE(map);
  const auto plan = plan_delta(dir / "old", *map);
  ASSERT_TRUE(plan);
  // One range is written whole, one is cut and at least one stays untouched.
  ASSERT_GE(plan->missing.size(), 3U);
  const std::string_view wanted(pack.new_bytes);

  ASSERT_TRUE(write_reused_blocks(dir / "old", *map, *plan, dir / "new.part"));
  {
    // This handle's scope ends before the part is examined again, as it would after an interrupted
    // run.
    auto part = platform::File::open(dir / "new.part", platform::OpenFor::updating);
    ASSERT_TRUE(part);
    const ByteRange whole = plan->missing[0];
    ASSERT_TRUE(part->write_all_at(whole.offset, wanted.substr(whole.offset, whole.length)));
    // Of the second range, its first block and half of the next.
    const ByteRange cut = plan->missing[1];
    // Two full blocks are needed so that the 6144 bytes written below stay inside the range and
    // leave its second block really half done.
    ASSERT_GE(cut.length, 2U * 4096);
    ASSERT_TRUE(part->write_all_at(cut.offset, wanted.substr(cut.offset, 4096 + 2048)));
  }
  // Works from the part's contents and the map's checksums; no record of earlier writes is passed
  // in.
  const auto resumed = skip_blocks_in_part(dir / "new.part", *map, *plan);
  ASSERT_TRUE(resumed) << resumed.error();
  // Only complete blocks count: of the 6144 bytes in the second range, 4096 are kept and the half
  // block is fetched again.
  EXPECT_EQ(resumed->bytes_in_part, plan->missing[0].length + 4096);
  EXPECT_EQ(resumed->bytes_to_fetch, plan->bytes_to_fetch - resumed->bytes_in_part);
  // The first range drops out and the second starts one block later: offset 40960 with length
  // 12288 would become offset 45056 with length 8192.
  std::vector<ByteRange> expected(plan->missing.begin() + 1, plan->missing.end());
  expected[0].offset += 4096;
  expected[0].length -= 4096;
  EXPECT_EQ(resumed->missing, expected);

  // PartStart::resumed keeps the existing bytes. Truncating here would lose the blocks just taken
  // off the missing list, and the final check would fail.
  ASSERT_TRUE(write_reused_blocks(dir / "old", *map, *resumed, dir / "new.part", PartStart::resumed));
  auto part = platform::File::open(dir / "new.part", platform::OpenFor::updating);
  ASSERT_TRUE(part);
  for (const ByteRange& range : resumed->missing) {
    ASSERT_TRUE(part->write_all_at(range.offset, wanted.substr(range.offset, range.length)));
  }
  ASSERT_TRUE(part->close());
  EXPECT_TRUE(check_rebuilt_file(dir / "new.part", *map));
}

TEST(Rebuild, CheckRefusesAnyOtherFile) {
  launcher::test::TempDir dir;
  const std::string data = test::random_bytes(50'000, 61);
  write_file(dir / "file", data);
  const auto map = compute_block_map(dir / "file");
  ASSERT_TRUE(map);
  // The right file must pass first, or the refusals below would prove nothing.
  ASSERT_TRUE(check_rebuilt_file(dir / "file", *map));

  std::string flipped = data;
  // One flipped bit leaves the size at 50000, so only the contents can give it away. The other
  // variants are one byte short, one byte long and empty.
  flipped[31'337] = static_cast<char>(flipped[31'337] ^ 1);
  for (const std::string& other : {flipped, data.substr(0, 49'999), data + "x", std::string()}) {
    write_file(dir / "other", other);
    EXPECT_FALSE(check_rebuilt_file(dir / "other", *map)) << other.size() << " bytes";
  }
  EXPECT_FALSE(check_rebuilt_file(dir / "missing", *map));
}

TEST(Rebuild, NothingToReuse) {
  launcher::test::TempDir dir;
  const std::string data = test::random_bytes(20'000, 71);
  write_file(dir / "new", data);
  write_file(dir / "old", "");
  const auto map = compute_block_map(dir / "new");
  ASSERT_TRUE(map);
  const auto plan = plan_delta(dir / "old", *map);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(write_reused_blocks(dir / "old", *map, *plan, dir / "new.part"));
  // The part gets its full length even with no block to copy, and the places still to be fetched
  // read as zeros.
  EXPECT_EQ(read_file(dir / "new.part"), std::string(20'000, '\0'));
  // An old file that cannot be opened is an error even when the plan takes nothing from it.
  EXPECT_FALSE(write_reused_blocks(dir / "missing", *map, *plan, dir / "new.part"));
}

}  // namespace
}  // namespace launcher::delta
