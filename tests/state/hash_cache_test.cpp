/*
 * Checks the hash cache from its JSON text up to the file on disk, together with the two queries
 * about a single file that sit beside it: its SHA-256 and its size with modification time. The
 * text tests feed literals to parse_hash_cache, which answers with an empty optional for damaged
 * input, and send caches through hash_cache_file_text and back. The file queries run on throwaway
 * folders. The disk tests share one configuration folder for the whole process, so they start by
 * deleting the launcher's part of it and hold the lock across their loads and saves.
 */
#include "launcher/state/hash_cache.h"
#include "launcher/platform/file_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

// A well-formed sha256 value to store in entries; no test here computes it from a file.
constexpr const char* kDigestA = "ca978112ca1bbdcafac231b39a23dc4da786eff8146d9f0b24e44a3dbbd8c04b";

struct CacheReadCase {
  const char* why;
  const char* text;
  // Tells whether the parser returns a cache at all. An empty object counts as usable, so an empty
  // cache and a damaged text stay distinct results.
  bool usable;
};

class HashCacheReading : public testing::TestWithParam<CacheReadCase> {};

// The table also holds texts that must be accepted. Only acceptance is compared here; the parsed
// values are checked by the HashCacheFile tests.
TEST_P(HashCacheReading, DamagedTextsGiveNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_hash_cache(c.text).has_value(), c.usable) << c.why << ": " << c.text;
}

// One bad entry rejects the whole text. The numbers in "x" lie one step outside 64 bits:
// 18446744073709551616 is 2^64 and -9223372036854775809 is one below the signed minimum. Such a
// number is tolerated in an ignored member, so the two "beside" cases make sure that this
// tolerance does not also let through a repeated or absent member of the same entry.
INSTANTIATE_TEST_SUITE_P(
    Table, HashCacheReading,
    testing::Values(
        CacheReadCase{"empty object", " {}\n", true},
        CacheReadCase{"members in any order", R"({"a":{"sha256":"","modified":2,"size":1}})", true},
        CacheReadCase{"other members ignored, even nested ones",
                      R"({"a":{"x":[{"size":-1},[1]],"size":1,"y":{"sha256":5},"modified":2,"sha256":"","z":null}})",
                      true},
        CacheReadCase{"array", "[]", false}, CacheReadCase{"null", "null", false},
        CacheReadCase{"empty text", "", false}, CacheReadCase{"entry not an object", R"({"a":[1,2,"x"]})", false},
        CacheReadCase{"entry without modified", R"({"a":{"size":1,"sha256":""}})", false},
        CacheReadCase{"repeated member", R"({"a":{"size":1,"size":1,"modified":2,"sha256":""}})", false},
        CacheReadCase{"repeated member beside a number past 64 bits",
                      R"({"a":{"x":18446744073709551616,"size":1,"size":1,"modified":2,"sha256":""}})", false},
        CacheReadCase{"entry without sha256 beside a number past 64 bits",
                      R"({"a":{"size":1,"modified":2,"x":-9223372036854775809}})", false},
        CacheReadCase{"negative size", R"({"a":{"size":-1,"modified":2,"sha256":""}})", false},
        CacheReadCase{"fractional modified", R"({"a":{"size":1,"modified":2.5,"sha256":""}})", false},
        CacheReadCase{"exponent", R"({"a":{"size":1e3,"modified":2,"sha256":""}})", false},
        CacheReadCase{"past 2^64 - 1", R"({"a":{"size":18446744073709551616,"modified":2,"sha256":""}})", false},
        CacheReadCase{"size as text", R"({"a":{"size":"1","modified":2,"sha256":""}})", false},
        CacheReadCase{"sha256 not a string", R"({"a":{"size":1,"modified":2,"sha256":null}})", false},
        CacheReadCase{"known member holding an object", R"({"a":{"size":{},"modified":2,"sha256":""}})", false},
        CacheReadCase{"trailing text", R"({"a":{"size":1,"modified":2,"sha256":""}} x)", false},
        CacheReadCase{"byte-order mark", "\xEF\xBB\xBF{}", false},
        CacheReadCase{"invalid UTF-8", "{\"\xC3\x28\":{\"size\":1,\"modified\":2,\"sha256\":\"\"}}", false},
        CacheReadCase{"cut short", R"({"a":{"size":1,"modified":2,"sha256":""})", false}));

// Repetition is judged by level: a repeated key replaces the earlier entry, while a repeated known
// member inside one entry makes the text unusable.
TEST(HashCacheFile, LaterDuplicateWinsAndValuesSurvive) {
  auto cache = parse_hash_cache(
      R"({"a":{"size":1,"modified":2,"sha256":"x"},"b":{"size":18446744073709551615,"modified":0,"sha256":""},)"
      R"("a":{"modified":4,"size":3,"sha256":"y","extra":true}})");
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->at("a"), (HashCacheEntry{.size = 3, .modified = 4, .sha256 = "y"}));
  // The value is 2^64 - 1, which a detour through a signed integer or a double would change.
  EXPECT_EQ(cache->at("b").size, 18446744073709551615ull);
}

// A number no 64 bits hold, in a member the cache ignores, costs no entry.
TEST(HashCacheFile, OddNumbersInOtherMembersKeepTheEntries) {
  auto cache =
      parse_hash_cache(R"({"a":{"size":3,"x":18446744073709551616,"modified":4,"sha256":"y"},)"
                       R"("b":{"size":0,"modified":-0,"sha256":"","y":[-9223372036854775809,{"z":1,"z":2}]}})");
  ASSERT_TRUE(cache.has_value());
  // The empty braces for "b" stand for size 0, modified 0 and no digest, so this also expects -0
  // to be read as plain 0.
  EXPECT_EQ(*cache, (HashCache{{"a", {.size = 3, .modified = 4, .sha256 = "y"}}, {"b", {}}}));
}

TEST(HashCacheFile, CompactLayoutWithEscapedKeys) {
  HashCache one{{"Data\\common.MPQ", {.size = 7, .modified = 1700000000, .sha256 = kDigestA}}};
  // The key holds one backslash in memory and two in the file. The raw string shows the file's
  // form, without spaces and with the members in a fixed order.
  EXPECT_EQ(hash_cache_file_text(one),
            std::string(R"({"Data\\common.MPQ":{"size":7,"modified":1700000000,"sha256":")") + kDigestA + "\"}}");
  EXPECT_EQ(hash_cache_file_text({}), "{}");

  // Keys that need escaping, non-ASCII and both separator forms read back unchanged.
  HashCache many{{"Data\\a", {.size = 1, .modified = 2, .sha256 = "x"}},
                 {"Data/a", {.size = 3, .modified = 4, .sha256 = ""}},
                 {"\"quoted\"\n\t\x01/Интерфейс.txt", {.size = 0, .modified = 0, .sha256 = kDigestA}}};
  auto back = parse_hash_cache(hash_cache_file_text(many));
  ASSERT_TRUE(back.has_value());
  // Data\a and Data/a must come back as two entries, so neither writing nor reading may unify the
  // separators.
  EXPECT_EQ(*back, many);
}

struct DigestCase {
  std::string content;
  const char* sha256;
};

TEST(Sha256OfFile, StandardDigestsAcrossBlockBoundaries) {
  test::TempDir dir;
  const DigestCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // One million 'a': fifteen whole blocks and a partial one.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, growing from 0 to 3 to 1000000 bytes.
    test::write_file(dir / "f", c.content);
    // Wrapping the expected text in an optional compares strings, not pointers, and lets a failed
    // read show up as a mismatch. The length is printed on failure because the content can be a
    // megabyte.
    EXPECT_EQ(platform::sha256_of_file(dir / "f"), std::optional<std::string>(c.sha256)) << c.content.size();
  }
}

TEST(Sha256OfFile, NothingWhenUnreadable) {
  test::TempDir dir;
  EXPECT_EQ(platform::sha256_of_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(platform::sha256_of_file(dir.path()), std::nullopt);  // opens, but every read fails
}

TEST(FileFacts, SecondsTruncatedAndZeroBefore1970) {
  test::TempDir dir;
  test::write_file(dir / "f", "12345");
  // Sets access and modification time alike. The ASSERT inside leaves only the lambda, so a failed
  // call is reported but the test goes on.
  const auto set_time = [&](std::time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  };
  // One nanosecond short of the next second: rounding would give 1700000001.
  set_time(1700000000, 999999999);
  EXPECT_EQ(file_facts(dir / "f")->modified, 1700000000u);
  EXPECT_EQ(file_facts(dir / "f")->size, 5u);
  // This is 31536000 seconds before 1970. Stored unsigned without the clamp to 0, it would wrap to
  // a huge value.
  set_time(-86400 * 365, 500000000);
  EXPECT_EQ(file_facts(dir / "f")->modified, 0u);
  EXPECT_EQ(file_facts(dir / "missing"), std::nullopt);
}

struct HashCacheOnDisk : testing::Test {
  static inline const std::filesystem::path& config_home = test::process_config_home();
  // Removing a folder that does not exist is no error, so the first test can start the same way as
  // later ones.
  void SetUp() override { std::filesystem::remove_all(config_home / "EmberfallLauncher"); }
};

TEST_F(HashCacheOnDisk, MissingOrDamagedLoadsEmptyAndSaveReplacesIt) {
  const auto path = hash_cache_path();
  EXPECT_EQ(path, config_home / "EmberfallLauncher" / "hash_cache.json");
  // Load and save both take this lock as an argument; holding it once over the whole test keeps
  // the steps together.
  auto lock = lock_hash_cache();
  EXPECT_TRUE(load_hash_cache(lock).empty());

  // The entry has no modified member, so the parser rejects the text and loading falls back to an
  // empty cache.
  test::write_file(path, R"({"a":{"size":1,"sha256":"x"}})");
  EXPECT_TRUE(load_hash_cache(lock).empty());
  EXPECT_EQ(test::read_file(path), R"({"a":{"size":1,"sha256":"x"}})");  // loading never rewrites

  const HashCache cache{{"Data\\a", {.size = 1, .modified = 2, .sha256 = kDigestA}}};
  save_hash_cache(cache, lock);
  EXPECT_EQ(load_hash_cache(lock), cache);
  // The atomic replacement leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

}  // namespace
}  // namespace launcher
