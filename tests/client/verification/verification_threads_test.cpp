// verify_client_files on several threads: the same answer, cache file and
// progress reports as on one, and progress paced by the clock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "launcher/client/client_verification.h"
#include "launcher/client/progress_pacer.h"
#include "launcher/commands/events.h"
#include "launcher/commands/wire_records.h"
#include "launcher/platform/file_digest.h"
#include "launcher/state/hash_cache.h"
#include "tests/client/verification/digest.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using test::sha256_hex;
using test::TempDir;
using namespace std::chrono_literals;

constexpr std::time_t kFileTime = 1700000000;

// A clock that moves on by a fixed step each time it is read.
ProgressPacer::Clock stepping_clock(std::chrono::milliseconds step) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  return [now, step] { return *now += step; };
}

void set_mtime(const std::filesystem::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Bytes that neither repeat nor compress, so a digest over part of them
// differs from the whole's.
std::string varied_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

enum class Cached {
  no,
  at_file_time,   // the entry vouches for its bytes at the file's present time
  at_older_time,  // the file was written after the entry was taken
};

struct Row {
  std::string path;                 // as listed
  std::optional<std::string> disk;  // what the folder holds there; nothing: missing
  std::string listed;               // the bytes whose length and digest the list gives
  Cached cached = Cached::no;
  std::string cached_bytes;  // what the cache entry vouches for
  bool outdated = false;
  bool outdated_when_rebuilt = false;
};

struct PassOutcome {
  std::string answer;
  std::string cache_file;
  std::vector<Json> events;
};

struct VerificationThreads : testing::Test {
  static inline const std::filesystem::path& config_home = test::process_config_home();
  TempDir root;
  std::filesystem::path game = root / "game";
  std::vector<Row> rows;

  // The table of cases, written into the game folder.
  void build_rows() {
    const std::string big = varied_bytes((3 << 20) / 2 + 7, 1);  // longer than any read buffer or batch
    std::string big_changed = big;
    big_changed.back() ^= 1;
    rows = {
        {.path = "Data\\ok.bin", .disk = "hello world", .listed = "hello world"},
        {.path = "Data\\missing.bin", .listed = "gone", .outdated = true, .outdated_when_rebuilt = true},
        {.path = "Data\\short.bin", .disk = "abc", .listed = "abcd", .outdated = true, .outdated_when_rebuilt = true},
        {.path = "Data\\wrong.bin", .disk = "xyz", .listed = "abc", .outdated = true, .outdated_when_rebuilt = true},
        // Rewritten since the cache entry was taken: read again, whatever the entry says.
        {.path = "Data\\rewritten.bin",
         .disk = "new",
         .listed = "new",
         .cached = Cached::at_older_time,
         .cached_bytes = "old"},
        {.path = "Data\\rewritten-wrong.bin",
         .disk = "bad",
         .listed = "abc",
         .cached = Cached::at_older_time,
         .cached_bytes = "abc",
         .outdated = true,
         .outdated_when_rebuilt = true},
        // Changed without a new time: only a full check reads it.
        {.path = "Data\\vouched.bin",
         .disk = "bad",
         .listed = "abc",
         .cached = Cached::at_file_time,
         .cached_bytes = "abc",
         .outdated_when_rebuilt = true},
        // Would match if it were read; it lies outside the game folder.
        {.path = "..\\outside.bin", .disk = "abc", .listed = "abc", .outdated = true, .outdated_when_rebuilt = true},
        {.path = "Data\\..\\..\\outside.bin",
         .disk = "abc",
         .listed = "abc",
         .outdated = true,
         .outdated_when_rebuilt = true},
        {.path = "Data\\big.bin", .disk = big, .listed = big},
        {.path = "Data\\big-changed.bin",
         .disk = big_changed,
         .listed = big,
         .outdated = true,
         .outdated_when_rebuilt = true},
        // Listed twice: read once, judged by each listing's digest.
        {.path = "Data\\rewritten.bin",
         .disk = "new",
         .listed = "other",
         .outdated = true,
         .outdated_when_rebuilt = true},
        {.path = "Data\\ok.bin", .disk = "hello world", .listed = "hello world"},
    };
    // Enough small files that every thread gets shares of the list to stat
    // and to hash.
    for (unsigned i = 0; i < 600; ++i) {
      const std::string content = varied_bytes(i % 300, i);
      const bool wrong = i % 97 == 5;
      rows.push_back({.path = "Many\\d" + std::to_string(i / 100) + "\\f" + std::to_string(i),
                      .disk = content,
                      .listed = wrong ? content + "!" : content,
                      .outdated = wrong,
                      .outdated_when_rebuilt = wrong});
    }
    for (const Row& row : rows) {
      if (!row.disk) continue;
      auto local = row.path;
      std::ranges::replace(local, '\\', '/');
      test::write_file(game / local, *row.disk);
      set_mtime(game / local, kFileTime);
    }
    // A folder has a length but fails every read.
    std::filesystem::create_directories(game / "Data" / "folder");
    const std::uint64_t folder_size = file_facts(game / "Data" / "folder")->size;
    rows.push_back({.path = "Data\\folder",
                    .listed = std::string(folder_size, 'x'),
                    .outdated = true,
                    .outdated_when_rebuilt = true});
  }

  std::vector<ClientFileInfo> listing() const {
    std::vector<ClientFileInfo> files;
    for (const Row& row : rows)
      files.push_back({.path = row.path, .sha256 = sha256_hex(row.listed), .size = row.listed.size()});
    return files;
  }

  void seed_cache() const {
    std::filesystem::remove_all(config_home / "EmberfallLauncher");
    HashCache seeded;
    for (const Row& row : rows) {
      if (row.cached == Cached::no) continue;
      const std::uint64_t modified = kFileTime - (row.cached == Cached::at_older_time ? 60 : 0);
      seeded[row.path] = {.size = row.disk->size(), .modified = modified, .sha256 = sha256_hex(row.cached_bytes)};
    }
    test::write_file(hash_cache_path(), hash_cache_file_text(seeded));
  }

  static PassOutcome run(const std::vector<ClientFileInfo>& files, const std::filesystem::path& folder,
                         CachedDigests digests, unsigned threads) {
    PassOutcome result;
    const auto outdated =
        verify_client_files(files, "http://h/", folder.string(),
                            [&](const CheckProgress& progress) { result.events.push_back(encode_answer(progress)); },
                            digests, {.threads = threads, .clock = stepping_clock(7ms)});
    result.answer = encode_answer(outdated.files).dump();
    result.cache_file =
        std::filesystem::exists(hash_cache_path()) ? test::read_file(hash_cache_path()) : std::string("(none)");
    return result;
  }

  std::vector<std::string> expected_outdated(CachedDigests digests) const {
    std::vector<std::string> paths;
    for (const Row& row : rows) {
      if (digests == CachedDigests::trusted ? row.outdated : row.outdated_when_rebuilt) paths.push_back(row.path);
    }
    return paths;
  }
};

std::vector<std::string> paths_in(const std::string& answer) {
  std::vector<std::string> paths;
  for (const Json& file : Json::parse(answer)) paths.push_back(file["path"]);
  return paths;
}

TEST_F(VerificationThreads, SameAnswerCacheAndEventsOnAnyNumberOfThreads) {
  build_rows();
  const auto files = listing();
  for (const CachedDigests digests : {CachedDigests::trusted, CachedDigests::rebuilt}) {
    const char* mode = digests == CachedDigests::trusted ? "trusted" : "rebuilt";
    seed_cache();
    const PassOutcome one = run(files, game, digests, 1);
    EXPECT_EQ(paths_in(one.answer), expected_outdated(digests)) << mode;
    ASSERT_GT(one.events.size(), 2u) << mode;

    for (const unsigned threads : {2u, 8u}) {
      seed_cache();
      const PassOutcome many = run(files, game, digests, threads);
      EXPECT_EQ(many.answer, one.answer) << mode << ", " << threads << " threads";
      EXPECT_EQ(many.cache_file, one.cache_file) << mode << ", " << threads << " threads";
      EXPECT_EQ(many.events, one.events) << mode << ", " << threads << " threads";

      // Everything is now in the cache: a second pass reads no file and
      // leaves the file as it finds it.
      const std::string marked = " " + many.cache_file;
      test::write_file(hash_cache_path(), marked);
      const PassOutcome again = run(files, game, CachedDigests::trusted, threads);
      EXPECT_EQ(again.cache_file, marked) << mode << ", " << threads << " threads";
      EXPECT_EQ(paths_in(again.answer), expected_outdated(digests)) << mode << ", " << threads << " threads";
    }
  }
}

TEST_F(VerificationThreads, EmptyListAnswersNothingAndSendsNothing) {
  for (const unsigned threads : {1u, 4u}) {
    seed_cache();
    const std::string before = hash_cache_file_text({{"a", {.size = 1, .modified = 2, .sha256 = sha256_hex("a")}}});
    test::write_file(hash_cache_path(), before);
    const PassOutcome trusted = run({}, game, CachedDigests::trusted, threads);
    EXPECT_EQ(trusted.answer, "[]");
    EXPECT_TRUE(trusted.events.empty());
    EXPECT_EQ(trusted.cache_file, before);
    // A full check writes the cache afresh from what it read: nothing.
    const PassOutcome rebuilt = run({}, game, CachedDigests::rebuilt, threads);
    EXPECT_EQ(rebuilt.cache_file, "{}");
    EXPECT_TRUE(rebuilt.events.empty());
  }
}

TEST(ProgressPacing, FirstAndLastAlwaysTheRestAtMostOncePerInterval) {
  struct Case {
    std::uint64_t total;
    std::chrono::milliseconds step;  // between two readings of the clock
    std::vector<std::uint64_t> sent;
  };
  const Case cases[] = {
      {.total = 1, .step = 1ms, .sent = {1}},
      {.total = 2, .step = 1ms, .sent = {1, 2}},
      {.total = 10, .step = 1ms, .sent = {1, 10}},
      // 20 ms a step: the first step after 50 ms have passed goes out.
      {.total = 10, .step = 20ms, .sent = {1, 4, 7, 10}},
      {.total = 9, .step = 20ms, .sent = {1, 4, 7, 9}},
      {.total = 5, .step = 50ms, .sent = {1, 2, 3, 4, 5}},
      {.total = 5, .step = 49ms, .sent = {1, 3, 5}},
  };
  for (const Case& c : cases) {
    ProgressPacer pacer(c.total, 50ms, stepping_clock(c.step));
    std::vector<std::uint64_t> sent;
    for (std::uint64_t step = 1; step <= c.total; ++step) {
      if (pacer.due(step)) sent.push_back(step);
    }
    EXPECT_EQ(sent, c.sent) << c.total << " steps, " << c.step.count() << " ms apart";
  }
}

// The pass reads the clock once per entry, in list order, on any number of
// threads.
TEST_F(VerificationThreads, PassSendsProgressByTheClock) {
  std::vector<ClientFileInfo> files;
  for (int i = 0; i < 600; ++i) {
    test::write_file(game / std::to_string(i), "x");
    files.push_back({.path = std::to_string(i), .sha256 = sha256_hex("x"), .size = 1});
  }
  // 7 ms a reading: 1, 9, 17, ... 593, and the last.
  std::vector<Json> expected;
  for (int n : {1, 9, 17}) expected.push_back({{"checked", n}, {"total", 600}});
  for (const unsigned threads : {1u, 3u}) {
    seed_cache();
    const PassOutcome pass = run(files, game, CachedDigests::trusted, threads);
    ASSERT_EQ(pass.events.size(), 76u) << threads << " threads";
    EXPECT_EQ(std::vector<Json>(pass.events.begin(), pass.events.begin() + 3), expected);
    EXPECT_EQ(pass.events.back(), (Json{{"checked", 600}, {"total", 600}}));
  }
}

TEST(Sha256OfFile, SameDigestThroughAnyBuffer) {
  TempDir dir;
  const std::string content = varied_bytes(platform::kHashBlockSize + 4099, 3);
  test::write_file(dir / "f", content);
  for (const std::size_t length : {std::size_t{13}, platform::kHashBlockSize, std::size_t{1} << 20}) {
    std::vector<char> buffer(length);
    EXPECT_EQ(platform::sha256_of_file(dir / "f", buffer), sha256_hex(content)) << length;
  }
}

}  // namespace
}  // namespace launcher
