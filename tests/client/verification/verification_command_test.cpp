// check_client_updates through the headless host: the answer, the events and
// what the pass leaves in hash_cache.json.

#include <gtest/gtest.h>

#include <cctype>

#include "launcher/state/hash_cache.h"
#include "tests/client/verification/digest.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using test::HeadlessProcess;
using test::sha256_hex;
using test::TempDir;

// The trailing slash matters: the expected answers append the listed path straight to this text,
// with its backslashes turned into slashes, so "Data\\patch.MPQ" ends in "client/Data/patch.MPQ".
constexpr const char* kBaseUrl = "https://cdn.example/client/";

// The size is separate from the content so that an entry can list a length its bytes don't have:
// "missing" is 7 bytes but is listed below as 700, which makes its share of the total easy to
// recognise.
Json manifest_entry(std::string path, std::string_view content, std::uint64_t size) {
  return Json{{"path", std::move(path)}, {"sha256", sha256_hex(content)}, {"size", size}};
}
Json manifest_entry(std::string path, std::string_view content) {
  return manifest_entry(std::move(path), content, content.size());
}

// Gives each test its own host process, settings folder and game folder. Member order matters:
// cache_file and host are built from config, so config must come first, and since members are
// destroyed in reverse, the host goes before the folders it works in.
struct VerificationCommand : testing::Test {
  TempDir config;
  TempDir game;
  std::filesystem::path cache_file = config / "EmberfallLauncher" / "hash_cache.json";
  HeadlessProcess host{{.config_home = config.path()}};

  // The pass takes its folder from the saved settings, not from the call, so this must succeed
  // before a test can check anything; ASSERT ends the test here if it doesn't.
  void SetUp() override { ASSERT_EQ(host.call("save_settings", {{"gamePath", game.path().string()}})["answer"], true); }

  // Returns only the inner answer. A refused call carries "refused" in the outer reply instead, so
  // tests about refusals use host.call directly.
  Json check(const Json& files) {
    return host.call("check_client_updates", {{"files", files}, {"baseUrl", kBaseUrl}})["answer"];
  }
  // Reads the file itself rather than asking the host, so it shows what a pass really saved. Call
  // it only after the pass has answered; value() throws if the text doesn't parse, which fails the
  // test.
  HashCache cache_on_disk() const { return parse_hash_cache(test::read_file(cache_file)).value(); }
};

// Uses no fixture because the fixture's SetUp would save a game path, and this case needs a host
// that has none.
TEST(VerificationWithoutFolder, AnswersErrorAndTouchesNothing) {
  TempDir config;
  HeadlessProcess host{{.config_home = config.path()}};
  auto answer =
      host.call("check_client_updates", {{"files", Json::array({manifest_entry("a", "x")})}, {"baseUrl", kBaseUrl}});
  // A missing folder is a normal answer with an "error" member, not a refused call. The entry sent
  // is well formed, so the folder is the only thing that can be wrong.
  EXPECT_EQ(answer["answer"], (Json{{"error", "Путь к игре не указан"}}));
  EXPECT_TRUE(host.events("update-check-progress").empty());
  EXPECT_FALSE(std::filesystem::exists(config / "EmberfallLauncher" / "hash_cache.json"));
}

TEST(VerificationWithoutFolder, UndecodableFilesAreRefused) {
  TempDir config;
  HeadlessProcess host{{.config_home = config.path()}};
  // A negative size, a fractional size and an absent digest. No game path is set here either, yet
  // the reply is a refusal and not the folder error, so the list is decoded before the folder is
  // looked at.
  for (Json bad : {Json{{"path", "a"}, {"sha256", ""}, {"size", -1}},
                   Json{{"path", "a"}, {"sha256", ""}, {"size", 1.5}}, Json{{"path", "a"}, {"size", 1}}}) {
    auto answer = host.call("check_client_updates", {{"files", Json::array({bad})}, {"baseUrl", kBaseUrl}});
    EXPECT_TRUE(answer.contains("refused")) << bad;
  }
}

TEST_F(VerificationCommand, ReportsWhatDiffersInListOrder) {
  test::write_file(game / "Emberfall.exe", "exe");
  test::write_file(game / "Data" / "common.MPQ", "mpq");
  // Five bytes on disk against four in the list: the length alone settles it, so the file is
  // reported without being hashed.
  test::write_file(game / "WoW.bin", "12345");
  test::write_file(game / "Interface" / "a.txt", "abc");
  test::write_file(game / "b.txt", "xyz");
  // A download's unfinished part is no game file, whatever it holds.
  test::write_file(game / "Data" / "patch.MPQ.part", "missing");
  // An entry for the file of the wrong length must survive untouched.
  const HashCacheEntry stale{.size = 5, .modified = 1, .sha256 = "kept"};
  // The entry has the file's real length but an impossible digest and an old time. Had the pass
  // hashed WoW.bin, it would have replaced the entry, and the comparison with stale below would
  // fail.
  test::write_file(cache_file, hash_cache_file_text({{"WoW.bin", stale}}));

  // The bytes on disk match this entry, but its digest is in capitals. Digests are compared as
  // text against lower-case hex, so the file is reported as outdated, and the answer repeats the
  // digest as it was listed.
  Json upper = manifest_entry("Interface\\a.txt", "abc");
  std::string digest = upper["sha256"];
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["sha256"] = digest;

  const Json files = Json::array({
      manifest_entry("Emberfall.exe", "exe"),
      manifest_entry("Data\\common.MPQ", "mpq"),
      manifest_entry("Data\\patch.MPQ", "missing", 700),
      manifest_entry("WoW.bin", "1234", 4),
      upper,
      manifest_entry("b.txt", "xyq"),
  });
  const Json answer = check(files);
  // Comparing the dumped text checks the order of members as well as their values. The total is
  // 700 + 4 + 3 + 3 = 710; the two matching files add nothing.
  EXPECT_EQ(answer.dump(), Json({{"needs_update", true},
                                 {"files", Json::array({
                                               // The published digest goes with each file, so its download is verified.
                                               {{"path", "Data\\patch.MPQ"},
                                                {"url", std::string(kBaseUrl) + "Data/patch.MPQ"},
                                                {"size", 700},
                                                {"sha256", sha256_hex("missing")}},
                                               {{"path", "WoW.bin"},
                                                {"url", std::string(kBaseUrl) + "WoW.bin"},
                                                {"size", 4},
                                                {"sha256", sha256_hex("1234")}},
                                               {{"path", "Interface\\a.txt"},
                                                {"url", std::string(kBaseUrl) + "Interface/a.txt"},
                                                {"size", 3},
                                                {"sha256", digest}},
                                               {{"path", "b.txt"},
                                                {"url", std::string(kBaseUrl) + "b.txt"},
                                                {"size", 3},
                                                {"sha256", sha256_hex("xyq")}},
                                           })},
                                 {"total_size", 710},
                                 {"total_files", 4}})
                               .dump());
  const auto progress = host.events("update-check-progress");
  ASSERT_GE(progress.size(), 2u);
  // The total counts listed entries, not outdated ones: all six are checked although four are
  // reported.
  EXPECT_EQ(progress.front(), (Json{{"checked", 1}, {"total", 6}}));
  EXPECT_EQ(progress.back(), (Json{{"checked", 6}, {"total", 6}}));

  const HashCache cache = cache_on_disk();
  EXPECT_EQ(cache.size(), 5u);  // the four hashed files and the untouched entry
  EXPECT_EQ(cache.at("WoW.bin"), stale);
  // Keys are the paths as listed, backslashes included, and the digest is that of the bytes on
  // disk: b.txt is recorded as "xyz" although the list wanted "xyq".
  EXPECT_EQ(cache.at("Data\\common.MPQ").sha256, sha256_hex("mpq"));
  EXPECT_EQ(cache.at("Interface\\a.txt").sha256, sha256_hex("abc"));
  EXPECT_EQ(cache.at("b.txt").sha256, sha256_hex("xyz"));
  EXPECT_EQ(cache.at("b.txt").modified, file_facts(game / "b.txt")->modified);
  EXPECT_FALSE(cache.contains("Data\\patch.MPQ"));
}

TEST_F(VerificationCommand, ProgressAfterTheFirstEntryAndTheLast) {
  // Steps between them depend on the time the pass takes, so only their
  // order is checked here; the pacing itself is tested with a fake clock.
  for (const int entries : {0, 1, 3, 10, 25}) {
    Json files = Json::array();
    for (int i = 0; i < entries; ++i) files.push_back(manifest_entry("missing" + std::to_string(i), "x"));
    // The host keeps the events of earlier rounds, so only those past this count belong to the
    // current pass.
    const std::size_t before = host.events("update-check-progress").size();
    const Json answer = check(files);
    EXPECT_EQ(answer["total_files"], entries);
    EXPECT_EQ(answer["needs_update"], entries > 0);
    const auto events = host.events("update-check-progress");
    const std::vector<Json> sent(events.begin() + static_cast<std::ptrdiff_t>(before), events.end());
    if (entries == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), (Json{{"checked", 1}, {"total", entries}}));
    // With one entry, the first and the last report are the same single event, 1 of 1.
    EXPECT_EQ(sent.back(), (Json{{"checked", entries}, {"total", entries}}));
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_LT(sent[i - 1]["checked"], sent[i]["checked"]) << entries << " entries";
    }
  }
  EXPECT_EQ(check(Json::array()).dump(), R"({"needs_update":false,"files":[],"total_size":0,"total_files":0})");
  // Nothing was hashed, so nothing was written.
  EXPECT_FALSE(std::filesystem::exists(cache_file));
}

TEST_F(VerificationCommand, PathsThatLeaveTheGameFolderAreNeverRead) {
  // A file outside the game folder whose length and digest match: reading it
  // would make the entry look up to date.
  TempDir outside;
  test::write_file(outside / "secret.txt", "abc");
  // Without this folder, "Data\\..\\" could fail to resolve simply because Data is missing, and
  // the entry would be reported for the wrong reason.
  std::filesystem::create_directories(game / "Data");
  const auto relative_up = std::filesystem::relative(outside / "secret.txt", game.path()).string();
  std::string backslashed = relative_up;
  std::ranges::replace(backslashed, '/', '\\');

  Json files = Json::array();
  // Relative paths with either separator, a climb through an existing folder, an absolute path, a
  // rooted one, one with a drive letter, and an empty one. Each must come back as outdated.
  for (const std::string& path :
       {relative_up, backslashed, "Data\\..\\" + backslashed, (outside / "secret.txt").string(),
        std::string("\\secret.txt"), std::string("C:\\secret.txt"), std::string()}) {
    files.push_back(manifest_entry(path, "abc"));
  }
  const Json answer = check(files);
  // ASSERT rather than EXPECT, because the loop below indexes the answer by the position in the
  // list.
  ASSERT_EQ(answer["total_files"], files.size()) << answer;
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(answer["files"][i]["path"], files[i]["path"]);
  // A pass writes the cache once it has hashed something, so the absent file shows that none of
  // these was hashed.
  EXPECT_FALSE(std::filesystem::exists(cache_file));
}

TEST_F(VerificationCommand, AFullCheckHashesWhatTheCacheVouchesFor) {
  // The cache records the right digest at the files' size and time, but the
  // bytes changed since: only reading the files finds it.
  test::write_file(game / "a.bin", "AAAA");
  test::write_file(game / "b.bin", "bbbb");
  // Must run after the files are written: the entries need the times the files have now, or the
  // ordinary pass would read them again.
  const auto info = [&](const char* name) { return file_facts(game / name).value(); };
  test::write_file(cache_file,
                   hash_cache_file_text({
                       {"a.bin", {.size = 4, .modified = info("a.bin").modified, .sha256 = sha256_hex("aaaa")}},
                       {"b.bin", {.size = 4, .modified = info("b.bin").modified, .sha256 = sha256_hex("bbbb")}},
                       {"gone.bin", {.size = 1, .modified = 1, .sha256 = "old"}},
                   }));
  const Json files = Json::array({manifest_entry("a.bin", "aaaa"), manifest_entry("b.bin", "bbbb")});
  // The ordinary pass takes a.bin for "aaaa" on the strength of its entry, though the disk holds
  // "AAAA".
  EXPECT_EQ(check(files)["needs_update"], false);

  const std::size_t events_before = host.events("update-check-progress").size();
  const Json full =
      host.call("check_client_updates", {{"files", files}, {"baseUrl", kBaseUrl}, {"fullCheck", true}})["answer"];
  EXPECT_EQ(full, (Json{{"needs_update", true},
                        {"files", Json::array({{{"path", "a.bin"},
                                                {"url", std::string(kBaseUrl) + "a.bin"},
                                                {"size", 4},
                                                {"sha256", sha256_hex("aaaa")}}})},
                        {"total_size", 4},
                        {"total_files", 1}}));
  EXPECT_EQ(host.events("update-check-progress").size(), events_before + 2);  // the first entry and the last
  // Written afresh from what was read: an ordinary pass now knows too.
  const HashCache cache = cache_on_disk();
  // The entry for gone.bin is dropped: a full check starts from an empty cache, while an ordinary
  // pass keeps entries it didn't touch.
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.at("a.bin").sha256, sha256_hex("AAAA"));
  EXPECT_EQ(cache.at("b.bin").sha256, sha256_hex("bbbb"));
  // Size and time still match, but the entry now holds the digest of "AAAA", so a.bin is reported
  // without fullCheck.
  EXPECT_EQ(check(files)["needs_update"], true);
}

TEST_F(VerificationCommand, FilesRebuiltFromAnOlderCopyMakeTheSizeAnUpperBound) {
  const Json map{{"url", "https://cdn.example/maps/x.blockmap"}, {"size", 96}, {"sha256", std::string(64, 'c')}};
  // Takes the entry by value, so the caller's entry stays without a map.
  const auto mapped = [&](Json entry) {
    entry["blocks"] = map;
    return entry;
  };
  test::write_file(game / "old.bin", "old bytes");
  test::write_file(game / "older.bin", "older");
  test::write_file(game / "oldest.bin", "oldest");
  test::write_file(game / "same.bin", "same");
  std::filesystem::create_directories(game / "folder.bin");

  struct Row {
    const char* name;
    Json files;
    std::optional<int> delta_files;  // empty: the answer has neither member
  };
  // A file counts towards delta_files when it is outdated, has a map and has a regular file in its
  // place. In the last row old.bin and oldest.bin qualify; older.bin lacks a map, gone.bin lacks a
  // copy, and same.bin is current, which gives 2.
  const Row rows[] = {
      {"a map and an older copy", Json::array({mapped(manifest_entry("old.bin", "new bytes!"))}), 1},
      {"an older copy of the listed length", Json::array({mapped(manifest_entry("old.bin", "new bytes"))}), 1},
      {"a map and no older copy", Json::array({mapped(manifest_entry("gone.bin", "new"))}), std::nullopt},
      {"a map and a folder in the file's place", Json::array({mapped(manifest_entry("folder.bin", "new"))}),
       std::nullopt},
      {"an older copy and no map", Json::array({manifest_entry("old.bin", "new bytes!")}), std::nullopt},
      {"a map on a file that is up to date", Json::array({mapped(manifest_entry("same.bin", "same"))}), std::nullopt},
      {"some of each",
       Json::array({mapped(manifest_entry("old.bin", "new bytes!")), manifest_entry("older.bin", "newer"),
                    mapped(manifest_entry("gone.bin", "new")), mapped(manifest_entry("same.bin", "same")),
                    mapped(manifest_entry("oldest.bin", "newest"))}),
       2},
  };
  for (const Row& row : rows) {
    const Json answer = check(row.files);
    std::uint64_t listed_size = 0;
    std::size_t listed = 0;
    for (const Json& file : row.files) {
      // same.bin is the one file whose content matches its entry, so it has no place in the answer
      // and must not advance listed.
      if (file["path"] == "same.bin") continue;
      // The map goes with its file to the download; the size is still the whole file's.
      ASSERT_LT(listed, answer["files"].size()) << row.name;
      // The null default lets one comparison cover both cases: a map is passed on unchanged, and
      // an entry without one gains none.
      EXPECT_EQ(answer["files"][listed].value("blocks", Json()), file.value("blocks", Json())) << row.name;
      listed_size += file["size"].get<std::uint64_t>();
      ++listed;
    }
    EXPECT_EQ(answer["total_files"], listed) << row.name;
    // Whole sizes are summed even for files with a map: the last row gives 10 + 5 + 3 + 6 = 24.
    EXPECT_EQ(answer["total_size"], listed_size) << row.name;
    if (row.delta_files) {
      EXPECT_EQ(answer["delta_files"], *row.delta_files) << row.name;
      EXPECT_EQ(answer["total_size_is_upper_bound"], true) << row.name;
      EXPECT_EQ(answer.size(), 6u) << row.name;
    } else {
      // Exactly the answer a check without maps gives.
      EXPECT_EQ(answer.size(), 4u) << row.name << ": " << answer;
      EXPECT_FALSE(answer.contains("delta_files")) << row.name;
      EXPECT_FALSE(answer.contains("total_size_is_upper_bound")) << row.name;
    }
  }
}

TEST_F(VerificationCommand, OverlappingPassesKeepEachOthersEntries) {
  // Two passes that hash different files at the same time; a pass that saved
  // its own snapshot over the other's would drop the other's entries.
  const std::string content(4 << 20, 'e');
  Json first = Json::array();
  Json second = Json::array();
  for (int i = 0; i < 12; ++i) {
    test::write_file(game / "one" / std::to_string(i), content);
    test::write_file(game / "two" / std::to_string(i), content);
    first.push_back(manifest_entry("one\\" + std::to_string(i), content));
    second.push_back(manifest_entry("two\\" + std::to_string(i), content));
  }
  // start_call returns an id without waiting for the answer, so both passes are under way before
  // either is awaited.
  const int a = host.start_call("check_client_updates", {{"files", first}, {"baseUrl", kBaseUrl}});
  const int b = host.start_call("check_client_updates", {{"files", second}, {"baseUrl", kBaseUrl}});
  EXPECT_EQ(host.wait_answer(a)["answer"]["needs_update"], false);
  EXPECT_EQ(host.wait_answer(b)["answer"]["needs_update"], false);

  // Read only after both answers are in, since either pass may be the last to save. Twelve entries
  // from each make 24, whichever finishes first.
  const HashCache cache = cache_on_disk();
  EXPECT_EQ(cache.size(), 24u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(cache.contains("one\\" + std::to_string(i)));
    EXPECT_TRUE(cache.contains("two\\" + std::to_string(i)));
  }
}

}  // namespace
}  // namespace launcher
