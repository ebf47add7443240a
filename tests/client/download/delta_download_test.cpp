// Files rebuilt from their older copies through the headless program: only
// the missing ranges are asked for, side by side, and every fault of the map
// or the server ends in the file fetched whole, said in the log.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"
#include "launcher/delta/make_block_map.h"
#include "launcher/delta/scan_old_file.h"
#include "launcher/state/hash_cache.h"
#include "tests/client/download/delta_server.h"
#include "tests/delta/delta_fixture.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using delta::test::random_bytes;

constexpr std::size_t kSideBySide = 6;                    // HTTP/1.1 connections to one host
constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;  // the longest range one request asks for

// Lower-case hex with the high half of each byte first, so 0x1f becomes "1f"; the manifest entries
// and the hash cache are compared in this form.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// About 4 MiB: an insertion, a removal, a replacement of 1.5 MB (more than
// one request's worth) and eight small replacements.
struct Versions {
  std::string old_bytes;
  std::string new_bytes;
};

// The new file has 3,950,000 bytes against the old 4,000,000: 50,000 are inserted, 100,000
// removed, and the replacements keep their lengths. The slices of fresh do not overlap, so no new
// stretch repeats another.
Versions patched_file() {
  Versions v;
  v.old_bytes = random_bytes(4'000'000, 1);
  const std::string fresh = random_bytes(2'000'000, 2);
  const std::string& old = v.old_bytes;
  std::string& out = v.new_bytes;
  out += old.substr(0, 300'000);
  out += fresh.substr(0, 50'000);
  // After the insertion these bytes sit 50,000 further on than in the old file, so a rebuild has
  // to find them at a shifted offset.
  out += old.substr(300'000, 700'000);
  // Leaving out old bytes 1,000,000 to 1,099,999 turns the shift around: old offset 1,100,000
  // lands at 1,050,000.
  out += old.substr(1'100'000, 900'000);
  // Stands in for old bytes 2,000,000 to 3,499,999. Being longer than kPiece, it cannot be fetched
  // with one request.
  out += fresh.substr(50'000, 1'500'000);
  for (std::size_t i = 0; i < 8; ++i) {
    // Keeps 50,000 bytes of each 60,000 and replaces the last 10,000, which leaves eight short
    // gaps between reusable stretches.
    out += old.substr(3'500'000 + i * 60'000, 50'000);
    out += fresh.substr(1'600'000 + i * 10'000, 10'000);
  }
  out += old.substr(3'980'000);
  return v;
}

// The Range values a rebuild of new_bytes from old_bytes asks for, worked
// out from the plan: each missing range in pieces of at most kPiece.
struct Expected {
  // A multiset, so that a range asked for twice does not compare equal to one asked for once.
  std::multiset<std::string> ranges;
  std::uint64_t to_fetch = 0;
  std::uint64_t reused = 0;
  std::uint64_t held = 0;  // in a part already
};

// The plan comes from the launcher's own plan_delta, so these tests check how a plan is carried
// out, not whether it is the best one. A missing range of 1,500,000 bytes becomes two requests, of
// 1,048,576 and 451,424 bytes.
Expected expected_rebuild(const fs::path& folder, const std::string& old_bytes, const std::string& map_bytes) {
  write_file(folder / "old", old_bytes);
  const auto map = delta::parse_block_map(map_bytes);
  EXPECT_TRUE(map.has_value());
  const auto plan = delta::plan_delta(folder / "old", *map);
  EXPECT_TRUE(plan.has_value());
  Expected expected{.to_fetch = plan->bytes_to_fetch, .reused = plan->bytes_reused};
  for (const auto& range : plan->missing) {
    for (std::uint64_t at = 0; at < range.length; at += kPiece) {
      expected.ranges.insert(
          delta::range_header_value({.offset = range.offset + at, .length = std::min(kPiece, range.length - at)}));
    }
  }
  return expected;
}

// What a rebuild into this part should still ask for: the blocks of the
// plan's missing ranges that the part does not hold right.
Expected still_to_fetch(const std::string& part, const fs::path& folder, const Versions& versions,
                        const std::string& map_bytes) {
  write_file(folder / "old", versions.old_bytes);
  const auto map = delta::parse_block_map(map_bytes);
  const auto plan = delta::plan_delta(folder / "old", *map);
  // Reused bytes stay those of the plan: what the part already holds belongs to the missing ranges
  // and is counted in held instead.
  Expected expected{.reused = plan->bytes_reused};
  std::vector<delta::ByteRange> left;
  for (const auto& range : plan->missing) {
    // Walks each missing range block by block, starting at its first byte. The steps fall on the
    // map's blocks as long as the range itself starts on one; the last step may be shorter.
    for (std::uint64_t at = range.offset; at < range.offset + range.length; at += map->block_size) {
      const std::uint64_t length = std::min<std::uint64_t>(map->block_size, range.offset + range.length - at);
      // A block counts as held only if it lies wholly inside the part and has the right bytes. A
      // block cut off by the part's end, or a gap not yet filled, has to be fetched again.
      if (at + length <= part.size() && part.compare(at, length, versions.new_bytes, at, length) == 0) {
        // Neighbouring blocks still missing are joined into one range, while a held block between
        // them keeps two ranges apart.
        expected.held += length;
      } else if (!left.empty() && left.back().offset + left.back().length == at) {
        left.back().length += length;
      } else {
        left.push_back({.offset = at, .length = length});
      }
    }
  }
  // Requests are cut from the start of each joined range, not from the start of the plan's range,
  // so their borders can differ from those of a fresh rebuild.
  for (const auto& range : left) {
    expected.to_fetch += range.length;
    for (std::uint64_t at = 0; at < range.length; at += kPiece) {
      expected.ranges.insert(
          delta::range_header_value({.offset = range.offset + at, .length = std::min(kPiece, range.length - at)}));
    }
  }
  return expected;
}

// Keeps the order in which the server lists its requests; the tests rely on it when they take
// index 0 for the first one.
std::vector<SeenRequest> requests_for(DeltaServer& server, const std::string& path) {
  std::vector<SeenRequest> found;
  for (auto& request : server.requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

// Sorted because a directory is listed in no fixed order. The tests use it to show that no part
// file is left beside the game file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Gives each test a game folder, a separate work folder and a running host, plus the block map of
// the new file. The servers are made by the tests themselves, since modes and request records
// differ from case to case.
class DeltaDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    fs::create_directories(work);
    EXPECT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
    // The map is made from a copy in the work folder, so the game folder holds just what the test
    // and the launcher put there.
    write_file(work / "new", versions.new_bytes);
    map_bytes = *delta::make_block_map(work / "new");
  }
  // Builds a manifest list with one file. The file's own size and digest are always true; map_size
  // and map_sha let a test make false claims about the map alone.
  Json entry(DeltaServer& server, const std::string& file_url, const std::string& map_url,
             std::optional<std::uint64_t> map_size = {}, std::optional<std::string> map_sha = {}) const {
    return Json::array({{{"path", "f.bin"},
                         {"url", server.url(file_url)},
                         {"size", versions.new_bytes.size()},
                         {"sha256", sha256_hex(versions.new_bytes)},
                         {"blocks",
                          {{"url", server.url(map_url)},
                           {"size", map_size.value_or(map_bytes.size())},
                           {"sha256", map_sha.value_or(sha256_hex(map_bytes))}}}}});
  }
  std::string log() const { return read_file(home.path() / "state" / "EmberfallLauncher" / "logs" / "launcher.log"); }

  // Declared first because game, work and host take their paths from it; it is also destroyed
  // after them.
  TempDir home;
  fs::path game = home.path() / "Game";
  fs::path work = home.path() / "work";
  Versions versions = patched_file();
  std::string map_bytes;
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "5"}}};
};

// Runs a rebuild from four kinds of old file and compares what the server saw with the plan: which
// ranges, how many bytes, how many requests at once. It then checks what the launcher reports
// about the same download.
TEST_F(DeltaDownload, OnlyTheMissingRangesAreFetchedSideBySideAndTheFileComesOutWhole) {
  struct Case {
    const char* what;
    std::string old_bytes;
  };
  // The second case can offer only the front of the new file, and the third holds all of it
  // 3,000,000 bytes further on. The empty file offers nothing, so the whole new file has to come
  // through ranges.
  const Case cases[] = {
      {"patched", versions.old_bytes},
      {"an old file shorter than the new", versions.new_bytes.substr(0, 1'500'000) + random_bytes(1000, 5)},
      {"an old file far longer", random_bytes(3'000'000, 6) + versions.new_bytes + random_bytes(500'000, 7)},
      {"an empty old file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so its requests and its count of open ones belong to this case
    // alone.
    DeltaServer server;
    server.put("f", versions.new_bytes);
    server.put("f.map", map_bytes);
    write_file(game / "f.bin", c.old_bytes);
    const Expected expected = expected_rebuild(work, c.old_bytes, map_bytes);
    server.hold_ranges(kSideBySide, expected.ranges.size());
    // The host outlives the cases and its events pile up, so the number seen so far is needed to
    // tell new ones apart.
    const std::size_t progress_before = host.events("client-update-progress").size();

    const Json answer = host.call("download_client_files", {{"files", entry(server, "/ranges/f", "/ranges/f.map")}});
    // The map is part of the download too: the reported bytes are its size plus the missing
    // ranges, without what was reused.
    const std::uint64_t bytes = map_bytes.size() + expected.to_fetch;
    EXPECT_EQ(answer["answer"],
              Json({{"success", true}, {"files_done", 1}, {"bytes", bytes}, {"bytes_reused", expected.reused}}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
    EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
    // Its digest is in the hash cache: the next check reads nothing.
    const Json cache = Json::parse(read_file(home.path() / "EmberfallLauncher" / "hash_cache.json"));
    EXPECT_EQ(cache["f.bin"]["sha256"], sha256_hex(versions.new_bytes));
    // The cached time must be that of the file now in place, not of an earlier state of it.
    EXPECT_EQ(cache["f.bin"]["modified"], file_facts(game / "f.bin")->modified);

    const auto map_requests = requests_for(server, "/ranges/f.map");
    ASSERT_EQ(map_requests.size(), 1u);
    EXPECT_EQ(map_requests[0].range, "");
    const auto file_requests = requests_for(server, "/ranges/f");
    std::multiset<std::string> asked;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < file_requests.size(); ++i) {
      asked.insert(file_requests[i].range);
      sent += file_requests[i].sent;
      EXPECT_EQ(file_requests[i].status, 206);
      // The first answer's ETag guards the rest.
      EXPECT_EQ(file_requests[i].if_range, i == 0 ? "" : "\"v1\"") << i;
    }
    EXPECT_EQ(asked, expected.ranges);
    // Together with the matching ranges this shows that no byte of the file was sent twice.
    EXPECT_EQ(sent, expected.to_fetch);
    EXPECT_FALSE(server.gave_up());
    // The first range alone, for its validator; then as many as may run.
    const std::size_t ranges = expected.ranges.size();
    // One request has finished before the others start, so at most ranges - 1 can be open
    // together: 4 ranges allow 3, and 12 allow the full 6.
    EXPECT_EQ(server.most_open(), ranges <= 1 ? ranges : std::min(kSideBySide, ranges - 1));
    if (std::string_view(c.what) == "patched") {
      // More than six ranges leave at least six after the first, so this case really reaches the
      // limit.
      EXPECT_GT(expected.ranges.size(), kSideBySide);
    }

    // Once the plan is known, the file counts what it fetches.
    const auto progress = host.events("client-update-progress");
    ASSERT_GT(progress.size(), progress_before);
    EXPECT_EQ(progress.back()["total_bytes"], bytes);
    // The last progress event may come before the last piece, so it is only bounded here; the
    // exact total is checked on the completion event.
    EXPECT_LE(progress.back()["downloaded_bytes"].get<std::uint64_t>(), bytes);
    const auto complete = host.events("client-update-complete");
    ASSERT_FALSE(complete.empty());
    EXPECT_EQ(complete.back()["bytes"], bytes);
    EXPECT_EQ(complete.back()["bytes_reused"], expected.reused);
  }
}

// Each case spoils one thing, and the result must still be the right file, fetched by one request
// without a Range. The log has to name the reason, except where there was no old file to rebuild
// from.
TEST_F(DeltaDownload, EveryFaultOfTheMapOrTheServerFetchesTheFileWhole) {
  std::string damaged = map_bytes;
  // The case that serves this map also announces its digest, so it passes the digest check and is
  // turned down when it is parsed.
  damaged[0] = 'X';
  write_file(work / "old", versions.old_bytes);
  // A well-formed map with a true size and digest, but made from the old file; what gives it away
  // is that it does not describe the file in the manifest.
  const std::string other_map = *delta::make_block_map(work / "old");
  struct Case {
    const char* what;
    bool old_file;
    std::string file_mode;
    std::string map_mode;
    std::string served_map;
    // Left empty, the size and digest announced are those of the right map.
    std::optional<std::uint64_t> map_size;
    std::optional<std::string> map_sha;
    std::string logged;  // in the line "fetching f.bin whole: ...; block map URL"; empty: no map asked for
  };
  const std::string digest_differs = "block map: its SHA-256 does not match the manifest's";
  const Case cases[] = {
      {"no old file", false, "ranges", "ranges", map_bytes, {}, {}, ""},
      {"a damaged map", true, "ranges", "ranges", damaged, {}, sha256_hex(damaged), "block map: not a block map"},
      {"a map whose digest differs", true, "ranges", "ranges", map_bytes, {}, sha256_hex("other"), digest_differs},
      {"a map without a digest",
       true,
       "ranges",
       "ranges",
       map_bytes,
       {},
       "not a digest",
       "block map: the manifest gives no SHA-256 of it"},
      {"a map longer than the manifest says",
       true,
       "ranges",
       "ranges",
       map_bytes,
       map_bytes.size() - 1,
       {},
       "block map: larger than "},
      {"a map shorter than the manifest says",
       true,
       "ranges",
       "ranges",
       map_bytes,
       map_bytes.size() + 1,
       {},
       "block map: " + std::to_string(map_bytes.size()) + " bytes where the manifest gives "},
      {"a map of another file", true, "ranges", "ranges", other_map, other_map.size(), sha256_hex(other_map),
       "block map: describes another file"},
      {"a map that is not there", true, "ranges", "missing", map_bytes, {}, {}, "block map: 404 Not Found"},
      {"a server that sends the whole file to a range",
       true,
       "ignore",
       "ranges",
       map_bytes,
       {},
       {},
       "the server sent the whole file to a request for bytes="},
      {"a server that answers another range",
       true,
       "misrange",
       "ranges",
       map_bytes,
       {},
       {},
       "the server sent \"bytes "},
      {"ranges that do not make the file",
       true,
       "corrupt",
       "ranges",
       map_bytes,
       {},
       {},
       "the rebuilt file's SHA-256 does not match the block map's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left behind: otherwise the new file, or a part of it, would
    // already be there.
    fs::remove_all(game);
    fs::create_directories(game);
    if (c.old_file) write_file(game / "f.bin", versions.old_bytes);
    DeltaServer server;
    server.put("f", versions.new_bytes);
    server.put("f.map", c.served_map);
    const std::string map_url = "/" + c.map_mode + "/f.map";
    // The log grows over all cases, so its length now marks where this case's lines begin.
    const std::string log_before = log();

    // The map's signed link keeps its token out of the log.
    const Json answer = host.call(
        "download_client_files",
        {{"files", entry(server, "/" + c.file_mode + "/f", map_url + "?token=secret", c.map_size, c.map_sha)}});
    // How much arrived before the fault was noticed varies, so bytes is taken from the answer
    // itself. Comparing the whole object still proves that there is no bytes_reused and no error
    // in it.
    EXPECT_EQ(answer["answer"], Json({{"success", true}, {"files_done", 1}, {"bytes", answer["answer"]["bytes"]}}));
    EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
    EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
    // Fetched whole, from its first byte, once.
    const auto file_requests = requests_for(server, "/" + c.file_mode + "/f");
    // A server that ignores ranges also answers 200 with the whole file, so requests that carried
    // a Range are left out of the count.
    EXPECT_EQ(std::ranges::count_if(file_requests,
                                    [&](const SeenRequest& request) {
                                      return request.range.empty() && request.status == 200 &&
                                             request.sent == versions.new_bytes.size();
                                    }),
              1);
    const std::string logged = log().substr(log_before.size());
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    // With nothing to rebuild from, this is an ordinary download: one request, no map, and no
    // warning about falling back.
    if (c.logged.empty()) {
      EXPECT_TRUE(requests_for(server, map_url).empty());
      EXPECT_EQ(file_requests.size(), 1u);
      EXPECT_EQ(logged.find("whole"), std::string::npos) << logged;
      continue;
    }
    const auto at = logged.find(" WARN fetching f.bin whole: ");
    ASSERT_NE(at, std::string::npos) << logged;
    const std::string line = logged.substr(at, logged.find('\n', at) - at);
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    // The line must end with the map's address as it stands before the question mark, so the query
    // has been cut off.
    EXPECT_TRUE(line.ends_with("; block map " + server.url(map_url))) << line;
  }
}

// The server sends half of each range and closes. The launcher has to ask for the other half
// alone, under the ETag it was given, and the rebuild must go on instead of falling back to a
// whole fetch.
TEST_F(DeltaDownload, ARangeTheNetworkBreaksIsAskedForAgainFromItsFirstMissingByte) {
  DeltaServer server;
  server.put("f", versions.new_bytes);
  server.put("f.map", map_bytes);
  write_file(game / "f.bin", versions.old_bytes);
  const Expected expected = expected_rebuild(work, versions.old_bytes, map_bytes);
  const Json answer = host.call("download_client_files", {{"files", entry(server, "/flaky/f", "/ranges/f.map")}});
  EXPECT_EQ(answer["answer"]["success"], true) << answer;
  EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
  EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
  // Each range twice: whole, and once more from where its first answer broke off.
  std::multiset<std::string> asked_again;
  std::uint64_t sent = 0;
  for (const auto& request : requests_for(server, "/flaky/f")) {
    EXPECT_EQ(request.status, 206);
    sent += request.sent;
    // A request outside the plan's set can only be a continuation, and it must carry If-Range so
    // that the two halves come from the same file.
    if (!expected.ranges.contains(request.range)) {
      asked_again.insert(request.range);
      EXPECT_EQ(request.if_range, "\"v1\"");
    }
  }
  std::multiset<std::string> rests;
  // Works out each continuation from the range first asked for: "bytes=1000-1999" breaks off after
  // 500 bytes and goes on as "bytes=1500-1999". An odd length rounds the first half down.
  for (const std::string& range : expected.ranges) {
    const std::uint64_t first = std::stoull(range.substr(6));
    const std::uint64_t last = std::stoull(range.substr(range.find('-') + 1));
    rests.insert("bytes=" + std::to_string(first + (last - first + 1) / 2) + "-" + std::to_string(last));
  }
  EXPECT_EQ(asked_again, rests);
  // Both attempts together send each missing byte once; a range restarted from its beginning would
  // push the sum above this.
  EXPECT_EQ(sent, expected.to_fetch);
  EXPECT_EQ(answer["answer"]["bytes"], map_bytes.size() + expected.to_fetch);
}

TEST_F(DeltaDownload, AFileChangedOnTheServerMidwayIsFetchedWhole) {
  // The first range comes from the file as it was; the next, sent under
  // its ETag in If-Range, meets the new one and gets all of it.
  DeltaServer server;
  std::string before = versions.new_bytes;
  // Changes one bit in each of 40 bytes, 100,000 apart. The length stays the same, so size alone
  // cannot tell the two files apart.
  for (std::size_t at = 0; at < before.size(); at += 100'000) before[at] = static_cast<char>(before[at] ^ 1);
  server.put("f.old", before);
  server.put("f", versions.new_bytes);
  server.put("f.map", map_bytes);
  write_file(game / "f.bin", versions.old_bytes);
  const Json answer =
      host.call("download_client_files", {{"files", entry(server, "/changing/f", "/ranges/f.map")}})["answer"];
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
  EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
  const auto file_requests = requests_for(server, "/changing/f");
  // At the least there is the first range, one range answered with the new file, and the whole
  // fetch after it.
  ASSERT_GE(file_requests.size(), 3u);
  EXPECT_EQ(file_requests[0].status, 206);
  EXPECT_EQ(file_requests[0].if_range, "");
  // Several ranges may already be under way when the first 200 arrives, so their number is not
  // fixed; the whole fetch below must happen exactly once.
  EXPECT_GE(std::ranges::count_if(file_requests,
                                  [](const SeenRequest& request) {
                                    return !request.range.empty() && request.if_range == "\"v1\"" &&
                                           request.status == 200;
                                  }),
            1);
  EXPECT_EQ(std::ranges::count_if(file_requests, [](const SeenRequest& request) { return request.range.empty(); }), 1);
  EXPECT_NE(log().find(" whole: the server sent the whole file to a request for bytes="), std::string::npos) << log();
}

// Pauses a slow rebuild, works out from the part on disk what is still missing, then resumes
// against a second server and expects just those ranges.
TEST_F(DeltaDownload, APausedRebuildGoesOnWithoutFetchingAgainWhatItsPartHolds) {
  DeltaServer server;
  server.put("f", versions.new_bytes);
  server.put("f.map", map_bytes);
  write_file(game / "f.bin", versions.old_bytes);
  const Json files = entry(server, "/slow/f", "/ranges/f.map");
  const int id = host.start_call("download_client_files", {{"files", files}});
  // Paused once ranges are coming in.
  for (int i = 0; i < 500; ++i) {
    const auto progress = host.events("client-update-progress");
    if (!progress.empty() && progress.back()["downloaded_bytes"].get<std::uint64_t>() > map_bytes.size() + 50'000)
      break;
    host.call("get_launcher_version");
    std::this_thread::sleep_for(10ms);
  }
  host.call("pause_download");
  const Json paused = host.wait_answer(id)["answer"];
  ASSERT_EQ(paused, Json({{"paused", true}, {"files_done", 0}, {"remaining_files", files}}));
  // Until the rebuild is complete the player's old file stays as it was, and the work so far sits
  // beside it in the part.
  EXPECT_TRUE(read_file(game / "f.bin") == versions.old_bytes);
  EXPECT_EQ(names_in(game), (std::vector<std::string>{"f.bin", "f.bin.part"}));

  // Has to be worked out before the second call, which uses up the part.
  const Expected expected = still_to_fetch(read_file(game / "f.bin.part"), work, versions, map_bytes);
  // If the part held nothing, resuming would look the same as starting over and the test would
  // prove nothing.
  EXPECT_GT(expected.held, 0u);

  // Its record holds the resumed requests alone. The file's URL differs from the first one, so the
  // part must be accepted for its content and not for its address.
  DeltaServer again;
  again.put("f", versions.new_bytes);
  again.put("f.map", map_bytes);
  const Json answer = host.call("download_client_files", {{"files", entry(again, "/ranges/f", "/ranges/f.map")}});
  // The map is fetched and counted again, but the blocks found in the part are not counted in
  // bytes.
  EXPECT_EQ(answer["answer"], Json({{"success", true},
                                    {"files_done", 1},
                                    {"bytes", map_bytes.size() + expected.to_fetch},
                                    {"bytes_reused", expected.reused}}));
  EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
  EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
  std::multiset<std::string> asked;
  for (const auto& request : requests_for(again, "/ranges/f")) asked.insert(request.range);
  EXPECT_EQ(asked, expected.ranges);
}

// A part left by a plain download is filled from its front, unlike one left by a rebuild. Its
// blocks must be checked against the map and kept where they are right.
TEST_F(DeltaDownload, APartAWholeFetchLeftIsContinuedByTheRebuild) {
  DeltaServer server;
  server.put("f", versions.new_bytes);
  server.put("f.map", map_bytes);
  write_file(game / "f.bin", versions.old_bytes);
  const Json files = entry(server, "/ranges/f", "/ranges/f.map");
  // What a whole fetch broken off after 2 MB leaves.
  const std::string part = versions.new_bytes.substr(0, 2'000'000);
  write_file(game / "f.bin.part", part);
  // The record kept beside such a part: the file's URL on the first line and its ETag on the
  // second. Both match what this server gives.
  write_file(game / "f.bin.part.meta", files[0]["url"].get<std::string>() + "\n\"v1\"\n");
  const Expected expected = still_to_fetch(part, work, versions, map_bytes);
  EXPECT_GT(expected.held, 0u);

  const Json answer = host.call("download_client_files", {{"files", files}});
  EXPECT_EQ(answer["answer"], Json({{"success", true},
                                    {"files_done", 1},
                                    {"bytes", map_bytes.size() + expected.to_fetch},
                                    {"bytes_reused", expected.reused}}));
  EXPECT_TRUE(read_file(game / "f.bin") == versions.new_bytes);
  // The part and its record must both be gone once the file is in place.
  EXPECT_EQ(names_in(game), std::vector<std::string>{"f.bin"});
  std::multiset<std::string> asked;
  for (const auto& request : requests_for(server, "/ranges/f")) asked.insert(request.range);
  // Equal sets mean that the blocks in the part were not asked for again and that nothing still
  // missing was skipped.
  EXPECT_EQ(asked, expected.ranges);
}

}  // namespace
}  // namespace launcher::test
