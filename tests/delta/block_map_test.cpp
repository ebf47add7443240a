// The map's encoding reads back as written, and the reader refuses every
// kind of damage with its own fault, whatever the header claims.

#include "launcher/delta/block_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace launcher::delta {
namespace {

// Builds block maps in memory, writes them with encode_block_map and checks that parse_block_map
// gives back an equal map or names the right fault. sample_map takes its strong length and block
// count from the library's own functions and fills the checksums with repeatable filler, since no
// file's content is involved: the parser judges only the layout and the identity passed beside the
// bytes. Other tests check the choice of block size, how small maps stay, and digests as hex text.
BlockMap sample_map(std::uint64_t size, std::uint32_t block_size) {
  BlockMap map;
  map.file_size = size;
  map.block_size = block_size;
  map.strong_length = choose_strong_length(size, block_size);
  for (std::size_t i = 0; i < map.file_sha256.size(); ++i) map.file_sha256[i] = static_cast<unsigned char>(i * 7);
  const auto count = static_cast<std::uint32_t>(blocks_for(size, block_size));
  for (std::uint32_t i = 0; i < count; ++i) map.weak.push_back(i * 2654435761U);
  for (std::size_t i = 0; i < std::size_t{count} * map.strong_length; ++i) map.strong += static_cast<char>(i * 31);
  return map;
}

// Overwrites bytes in place, in the machine's byte order. T sets how many are written, so callers
// name it: put<std::uint16_t>(b, 8, 2) changes bytes 8 and 9 only. The string must already reach
// at + sizeof value, as nothing here grows it.
template <class T>
void put(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(BlockMap, BlockSizeGrowsWithTheSquareRootOfTheFile) {
  struct Row {
    std::uint64_t size;
    std::uint32_t block_size;
  };
  // In the middle rows the block is about twice the square root, as a power of two: 1 GiB has the
  // root 32768 and gets 65536. The ends are clamped: sizes 0 and 1 get 4096, and 1 TiB gets 1 MiB
  // though twice its root is 2 MiB.
  for (const Row row : {Row{0, 4096}, Row{1, 4096}, Row{16ULL << 20, 8192}, Row{273'400'000, 32768},
                        Row{1ULL << 30, 65536}, Row{4ULL << 30, 131072}, Row{1ULL << 40, 1U << 20}}) {
    EXPECT_EQ(choose_block_size(row.size), row.block_size) << row.size;
  }
}

TEST(BlockMap, MapsStayWellUnderOnePercent) {
  for (const std::uint64_t size : {16ULL << 20, 273'400'000ULL, 1ULL << 30, 8ULL << 30, 1ULL << 40}) {
    const std::uint32_t block_size = choose_block_size(size);
    const std::size_t strong = choose_strong_length(size, block_size);
    // Each block costs 4 bytes of weak checksum plus its strong one. For 1 GiB that is 16384 * 15
    // = 245760 bytes beside the header, about 0.02 % of the file.
    const std::uint64_t map_size = kBlockMapHeaderSize + blocks_for(size, block_size) * (4 + strong);
    EXPECT_LT(map_size * 100, size) << size;  // under 1 %
    EXPECT_LE(blocks_for(size, block_size), kMaxBlockCount) << size;
  }
  // 1 GiB: 16384 blocks of 64 KiB with 11-byte strong checksums.
  EXPECT_EQ(choose_strong_length(1ULL << 30, 65536), 11U);
}

TEST(BlockMap, ReadsBackAsWritten) {
  // With blocks of 4096 these sizes give 0, 1, 1, 2 and 245 blocks, so an empty map and a short
  // last block are both covered.
  for (const std::uint64_t size : {0ULL, 1ULL, 4096ULL, 4097ULL, 1'000'000ULL}) {
    const BlockMap map = sample_map(size, 4096);
    const std::string bytes = encode_block_map(map);
    EXPECT_EQ(bytes.size(), kBlockMapHeaderSize + map.weak.size() * (4 + map.strong_length));
    const auto parsed = parse_block_map(bytes, MappedFileIdentity{.size = size, .sha256 = map.file_sha256});
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, map);
  }
}

TEST(BlockMap, DamageIsRefusedWithItsFault) {
  const BlockMap map = sample_map(1'000'000, 4096);  // 245 blocks
  const std::string good = encode_block_map(map);
  struct Row {
    const char* name;
    std::function<void(std::string&)> damage;
    MapFault fault;
  };
  // The rows also fix the order of the parser's checks. The 13-byte text is shorter than the
  // header, yet it is refused for its magic and not as truncated. A count of 0xFFFFFFFF is
  // too_large, not a mismatch, so the limits come first. A size of 999'000 needs 244 blocks where
  // the header says 245.
  const Row rows[] = {
      {"empty", [](std::string& b) { b.clear(); }, MapFault::truncated},
      {"cut in the header", [](std::string& b) { b.resize(40); }, MapFault::truncated},
      {"cut in the table", [](std::string& b) { b.pop_back(); }, MapFault::truncated},
      {"a byte too many", [](std::string& b) { b += '\0'; }, MapFault::trailing_bytes},
      {"other magic", [](std::string& b) { b[0] = 'X'; }, MapFault::not_a_block_map},
      {"short other text", [](std::string& b) { b = "<html>\n<body>"; }, MapFault::not_a_block_map},
      {"version 2", [](std::string& b) { put<std::uint16_t>(b, 8, 2); }, MapFault::unsupported_version},
      {"version 0", [](std::string& b) { put<std::uint16_t>(b, 8, 0); }, MapFault::unsupported_version},
      {"reserved byte", [](std::string& b) { b[11] = 1; }, MapFault::bad_header},
      {"reserved word", [](std::string& b) { put<std::uint32_t>(b, 28, 1); }, MapFault::bad_header},
      {"strong length 0", [](std::string& b) { b[10] = 0; }, MapFault::bad_strong_length},
      {"strong length 33", [](std::string& b) { b[10] = 33; }, MapFault::bad_strong_length},
      {"block size 0", [](std::string& b) { put<std::uint32_t>(b, 12, 0); }, MapFault::bad_block_size},
      {"block size 2 KiB", [](std::string& b) { put<std::uint32_t>(b, 12, 2048); }, MapFault::bad_block_size},
      {"block size 5000", [](std::string& b) { put<std::uint32_t>(b, 12, 5000); }, MapFault::bad_block_size},
      {"block size 2 MiB", [](std::string& b) { put<std::uint32_t>(b, 12, 2U << 20); }, MapFault::bad_block_size},
      {"block size 2^31", [](std::string& b) { put<std::uint32_t>(b, 12, 1U << 31); }, MapFault::bad_block_size},
      {"file of 2 TiB", [](std::string& b) { put<std::uint64_t>(b, 16, 2ULL << 40); }, MapFault::too_large},
      {"file of 2^64 - 1", [](std::string& b) { put<std::uint64_t>(b, 16, ~0ULL); }, MapFault::too_large},
      {"absurd block count", [](std::string& b) { put<std::uint32_t>(b, 24, 0xFFFFFFFF); }, MapFault::too_large},
      {"one block too many", [](std::string& b) { put<std::uint32_t>(b, 24, 246); }, MapFault::block_count_mismatch},
      {"one block too few", [](std::string& b) { put<std::uint32_t>(b, 24, 244); }, MapFault::block_count_mismatch},
      {"size of another file", [](std::string& b) { put<std::uint64_t>(b, 16, 999'000); },
       MapFault::block_count_mismatch},
      {"count and size grown together",
       [](std::string& b) {
         // 2'000'000 bytes do need 489 blocks of 4096, so the header agrees with itself and only
         // the missing table entries give the damage away.
         put<std::uint64_t>(b, 16, 2'000'000);
         put<std::uint32_t>(b, 24, 489);
       },
       MapFault::truncated},
  };
  // This identity fits the undamaged map and goes with every row, so the rows that change the size
  // also show that layout faults are found before other_file.
  const MappedFileIdentity identity{.size = map.file_size, .sha256 = map.file_sha256};
  for (const Row& row : rows) {
    std::string bytes = good;
    row.damage(bytes);
    const auto parsed = parse_block_map(bytes, identity);
    ASSERT_FALSE(parsed) << row.name;
    EXPECT_EQ(parsed.error().fault, row.fault) << row.name << ": " << parsed.error().text();
  }
}

TEST(BlockMap, MapOfAnotherFileIsRefused) {
  const BlockMap map = sample_map(1'000'000, 4096);
  const std::string bytes = encode_block_map(map);
  Sha256Digest other_digest = map.file_sha256;
  // One bit in the last byte, so a comparison that stops early would miss it.
  other_digest[31] ^= 1;
  const MappedFileIdentity others[] = {{.size = map.file_size, .sha256 = other_digest},
                                       {.size = map.file_size + 1, .sha256 = map.file_sha256}};
  for (const auto& other : others) {
    const auto parsed = parse_block_map(bytes, other);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().fault, MapFault::other_file);
  }
  EXPECT_TRUE(parse_block_map(bytes));  // without an identity there is nothing to compare
}

TEST(BlockMap, DigestsInHex) {
  // Upper and lower case are both read, but the text written back is all lower case.
  const std::string hex = "00ff10A0" + std::string(56, 'e');
  const auto digest = digest_from_hex(hex);
  ASSERT_TRUE(digest);
  EXPECT_EQ((*digest)[1], 0xff);
  EXPECT_EQ((*digest)[3], 0xa0);
  EXPECT_EQ(digest_to_hex(*digest), "00ff10a0" + std::string(56, 'e'));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(digest_from_hex(bad)) << bad;
  }
}

}  // namespace
}  // namespace launcher::delta
