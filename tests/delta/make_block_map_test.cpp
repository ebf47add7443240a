// The writer's map is the blocks' own checksums, whatever the number of
// threads and however the file falls into read pieces.

#include "launcher/delta/make_block_map.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "launcher/delta/rolling_checksum.h"
#include "tests/delta/delta_fixture.h"
#include "tests/support/temp_dir.h"

namespace launcher::delta {
namespace {

// One-shot digest straight from OpenSSL, so the expected values do not come from the map writer
// under test.
Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

TEST(MakeBlockMap, RecordsEachBlocksChecksums) {
  launcher::test::TempDir dir;
  // Past the 4 MiB a thread reads at once, so several pieces and a short
  // last block are met.
  for (const std::size_t size : {0UL, 1UL, 4095UL, 4096UL, 4097UL, (9UL << 20) + 5}) {
    SCOPED_TRACE(size);
    const std::string bytes = test::random_bytes(size, size);
    const auto path = dir / "file";
    launcher::test::write_file(path, bytes);
    // The one-thread map is checked against the bytes directly, then serves as the reference for
    // the runs with more threads.
    const auto map = compute_block_map(path, {.threads = 1, .block_size = 4096});
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->file_size, size);
    EXPECT_EQ(map->file_sha256, sha256(bytes));
    // Rounds up: 4097 bytes make two blocks, 4096 make one and an empty file none.
    ASSERT_EQ(map->block_count(), (size + 4095) / 4096);
    for (std::uint32_t block = 0; block < map->block_count(); ++block) {
      // substr stops at the end of the data, so the last block of a 4097-byte file is hashed as
      // one byte, without padding.
      const std::string_view data = std::string_view(bytes).substr(block * 4096UL, 4096);
      ASSERT_EQ(map->weak[block], weak_of(window_hash(data))) << block;
      // The strong checksum is the first strong_length bytes of the block's SHA-256.
      ASSERT_EQ(map->strong_of(block),
                std::string_view(reinterpret_cast<const char*>(sha256(data).data()), map->strong_length))
          << block;
    }
    for (const unsigned threads : {2U, 5U}) {
      const auto encoded = make_block_map(path, {.threads = threads, .block_size = 4096});
      ASSERT_TRUE(encoded) << encoded.error();
      EXPECT_EQ(*encoded, encode_block_map(*map)) << threads << " threads";
    }
  }
}

TEST(MakeBlockMap, ChoosesTheBlockSizeAndRefusesWhatItCannotRead) {
  launcher::test::TempDir dir;
  launcher::test::write_file(dir / "file", test::random_bytes(300'000, 3));
  const auto map = compute_block_map(dir / "file");
  ASSERT_TRUE(map) << map.error();
  // With no block size in the options, the writer derives it from the file size.
  EXPECT_EQ(map->block_size, choose_block_size(300'000));
  EXPECT_TRUE(parse_block_map(encode_block_map(*map)));

  EXPECT_FALSE(compute_block_map(dir / "missing"));
  EXPECT_FALSE(compute_block_map(dir.path()));
  // The same file was mapped above, so here the block size alone is the reason for the refusal.
  EXPECT_FALSE(compute_block_map(dir / "file", {.block_size = 5000}));
}

}  // namespace
}  // namespace launcher::delta
