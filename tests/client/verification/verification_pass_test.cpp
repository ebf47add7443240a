// verify_client_files in process: when the hash cache stands in for reading
// a file, and when it must not.

#include "launcher/client/client_verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "launcher/commands/events.h"
#include "launcher/state/hash_cache.h"
#include "tests/client/verification/digest.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using test::sha256_hex;
using test::TempDir;

struct VerificationPass : testing::Test {
  static inline const std::filesystem::path& config_home = test::process_config_home();
  TempDir game;
  std::vector<Json> events;

  void SetUp() override { std::filesystem::remove_all(config_home / "EmberfallLauncher"); }

  std::vector<std::string> outdated(const std::vector<ClientFileInfo>& files, const std::filesystem::path& folder) {
    std::vector<std::string> paths;
    for (const auto& file :
         verify_client_files(files, "http://h/", folder.string(), [&](const CheckProgress& progress) {
           events.push_back(encode_answer(progress));
         }).files) {
      paths.push_back(file.path);
    }
    return paths;
  }
  std::vector<std::string> outdated(const std::vector<ClientFileInfo>& files) { return outdated(files, game.path()); }

  static HashCache cache() {
    auto lock = lock_hash_cache();
    return load_hash_cache(lock);
  }
  static void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

using Paths = std::vector<std::string>;

TEST_F(VerificationPass, MatchingLengthAndSecondUseTheRecordedDigest) {
  const std::vector<ClientFileInfo> files{{.path = "Data\\a.bin", .sha256 = sha256_hex("hello world"), .size = 11}};
  test::write_file(game / "Data" / "a.bin", "hello world");
  set_mtime(game / "Data" / "a.bin", 1700000000);
  EXPECT_EQ(outdated(files), Paths{});

  // Different bytes, same length and second: the file is not read again.
  test::write_file(game / "Data" / "a.bin", "HELLO WORLD");
  set_mtime(game / "Data" / "a.bin", 1700000000);
  EXPECT_EQ(outdated(files), Paths{});

  // The cache is not tied to a folder: another game folder reuses the entry.
  TempDir other;
  test::write_file(other / "Data" / "a.bin", "jello world");
  set_mtime(other / "Data" / "a.bin", 1700000000);
  EXPECT_EQ(outdated(files, other.path()), Paths{});

  // A new second makes the pass read the file, find the change and record it.
  set_mtime(game / "Data" / "a.bin", 1700000001);
  EXPECT_EQ(outdated(files), Paths{"Data\\a.bin"});
  EXPECT_EQ(cache().at("Data\\a.bin"),
            (HashCacheEntry{.size = 11, .modified = 1700000001, .sha256 = sha256_hex("HELLO WORLD")}));
}

TEST_F(VerificationPass, NewTimeSameContentIsRehashedAndKept) {
  const std::vector<ClientFileInfo> files{{.path = "a", .sha256 = sha256_hex("same"), .size = 4}};
  test::write_file(game / "a", "same");
  set_mtime(game / "a", 1600000000);
  EXPECT_EQ(outdated(files), Paths{});
  set_mtime(game / "a", 1650000000);
  EXPECT_EQ(outdated(files), Paths{});
  EXPECT_EQ(cache().at("a").modified, 1650000000u);
}

TEST_F(VerificationPass, OneEntryForTwoListingsOfOnePath) {
  test::write_file(game / "a", "one");
  const ClientFileInfo right{.path = "a", .sha256 = sha256_hex("one"), .size = 3};
  const ClientFileInfo wrong{.path = "a", .sha256 = sha256_hex("two"), .size = 3};
  EXPECT_EQ(outdated({right, right}), Paths{});
  EXPECT_EQ(outdated({wrong, right, wrong}), (Paths{"a", "a"}));
  EXPECT_EQ(cache().size(), 1u);
  EXPECT_EQ(events.back(), (Json{{"checked", 3}, {"total", 3}}));
  // "a" and "./a" name one file but are two keys.
  EXPECT_EQ(outdated({{.path = "./a", .sha256 = sha256_hex("one"), .size = 3}}), Paths{});
  EXPECT_EQ(cache().size(), 2u);
}

TEST_F(VerificationPass, DamagedCacheIsReplacedOnlyByAPassThatHashes) {
  const auto path = hash_cache_path();
  test::write_file(path, R"({"a":{"size":3,"sha256":""}})");
  EXPECT_EQ(outdated({{.path = "missing", .sha256 = "", .size = 1}}), Paths{"missing"});
  EXPECT_EQ(test::read_file(path), R"({"a":{"size":3,"sha256":""}})");

  test::write_file(game / "a", "abc");
  EXPECT_EQ(outdated({{.path = "a", .sha256 = sha256_hex("abc"), .size = 3}}), Paths{});
  EXPECT_EQ(cache().at("a").sha256, sha256_hex("abc"));
}

TEST_F(VerificationPass, UnreadableFileIsRecordedWithAnEmptyDigest) {
  // A folder has a length but fails every read.
  std::filesystem::create_directories(game / "Data");
  const auto size = file_facts(game / "Data")->size;
  const std::vector<ClientFileInfo> files{{.path = "Data", .sha256 = sha256_hex(""), .size = size}};
  EXPECT_EQ(outdated(files), Paths{"Data"});
  EXPECT_EQ(cache().at("Data").sha256, "");
  EXPECT_EQ(outdated(files), Paths{"Data"});
}

// Data moved to another disk and linked back is read where it lies, as the
// download and the extraction write it there.
TEST_F(VerificationPass, LinkedDataFolderIsReadThrough) {
  TempDir elsewhere;
  test::write_file(elsewhere / "a.bin", "hello world");
  std::filesystem::create_directory_symlink(elsewhere.path(), game / "Data");
  EXPECT_EQ(outdated({{.path = "Data\\a.bin", .sha256 = sha256_hex("hello world"), .size = 11}}), Paths{});
}

TEST_F(VerificationPass, FailingEventsDoNotStopThePass) {
  test::write_file(game / "a", "abc");
  const auto found = verify_client_files(
      {{.path = "a", .sha256 = sha256_hex("abc"), .size = 3}, {.path = "b", .sha256 = "", .size = 0}}, "http://h/",
      game.path().string(), [](const CheckProgress&) { throw std::runtime_error("page gone"); });
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(found.files[0].url, "http://h/b");
  EXPECT_TRUE(cache().contains("a"));
}

// A pass that hashes nothing leaves the cache file as it was, byte for byte:
// a warm check of a large client writes nothing.
TEST_F(VerificationPass, CacheFileIsWrittenOnlyWhenAnEntryChanged) {
  test::write_file(game / "a", "abc");
  test::write_file(game / "b", "xyz");
  set_mtime(game / "a", 1700000000);
  set_mtime(game / "b", 1700000000);
  const auto path = hash_cache_path();
  // Laid out as the launcher never writes it, so that any rewrite shows.
  const std::string by_hand = " {\n \"a\": {\"sha256\": \"" + sha256_hex("abc") +
                              "\", \"modified\": 1700000000, \"size\": 3},\n \"gone\": {\"size\": 1, "
                              "\"modified\": 1, \"sha256\": \"\"}\n}\n";
  test::write_file(path, by_hand);
  // All cached, one listed with another digest, one missing: nothing hashed.
  EXPECT_EQ(outdated({{.path = "a", .sha256 = sha256_hex("abc"), .size = 3},
                      {.path = "a", .sha256 = sha256_hex("abd"), .size = 3},
                      {.path = "missing", .sha256 = "", .size = 1}}),
            (Paths{"a", "missing"}));
  EXPECT_EQ(test::read_file(path), by_hand);

  // One file hashed: the cache is written, keeping the other entries.
  EXPECT_EQ(outdated({{.path = "b", .sha256 = sha256_hex("xyz"), .size = 3}}), Paths{});
  EXPECT_NE(test::read_file(path), by_hand);
  EXPECT_EQ(cache().size(), 3u);
}

}  // namespace
}  // namespace launcher
