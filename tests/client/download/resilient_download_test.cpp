// Downloads over a server that breaks off, changes its files, answers the
// wrong part, asks to come back later or corrupts a byte: retries, resumes,
// .part files and digests, through the headless program.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "launcher/state/hash_cache.h"
#include "tests/client/download/content_server.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// The Range and If-Range of every request, in order ("-" where none).
std::vector<std::string> ranges_asked(const ContentServer& server) {
  std::vector<std::string> asked;
  for (const auto& head : server.request_heads()) {
    const std::string range = header_value(head, "range");
    const std::string if_range = header_value(head, "if-range");
    asked.push_back((range.empty() ? "-" : range) + (if_range.empty() ? "" : " if " + if_range));
  }
  return asked;
}

class ResilientDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    EXPECT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  }
  Json file(const std::string& path, const std::string& url_path, std::uint64_t size, std::string sha256 = {}) {
    Json entry{{"path", path}, {"url", server.url(url_path)}, {"size", size}};
    if (!sha256.empty()) entry["sha256"] = sha256;
    return entry;
  }

  TempDir home;
  fs::path game = home.path() / "Game";
  ContentServer server;
  // Retry waits of 10 ms doubling to 300 ms; a file gives up after 3 s of failing.
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "10"}}};
};

TEST_F(ResilientDownload, BrokenTransfersResumeWhereTheyCanAndStartOverWhereTheyMust) {
  const std::string content = pattern(400'000, 5);
  const std::string newer = pattern(300'000, 6);
  server.put("f", content);
  server.put("f.v2", newer);
  const std::string half = "bytes=200000-";
  struct Case {
    std::string url_path;
    std::string result;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      // Broken twice: each retry continues after the bytes already written.
      {"/flaky/f", content, {"-", half + " if \"v1\"", "bytes=300000- if \"v1\""}},
      // Changed between attempts: the new file comes whole under its new ETag.
      {"/changing/f", newer, {"-", half + " if \"v1\""}},
      // A 206 that does not start where asked is never appended: the file starts over.
      {"/misrange/f", content, {"-", half + " if \"v1\"", "-"}},
  };
  for (const auto& c : cases) {
    fs::remove(game / "f.bin");
    const std::size_t before = server.request_heads().size();
    const Json answer =
        host.call("download_client_files", {{"files", Json::array({file("f.bin", c.url_path, 400'000)})}})["answer"];
    EXPECT_EQ(answer["success"], true) << c.url_path << answer;
    EXPECT_TRUE(read_file(game / "f.bin") == c.result) << c.url_path;
    EXPECT_FALSE(fs::exists(game / "f.bin.part")) << c.url_path;
    auto asked = ranges_asked(server);
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(asked, c.asked) << c.url_path;
  }
}

TEST_F(ResilientDownload, AServerThatAsksForTimeIsGivenItAndEveryWaitIsAnnounced) {
  server.put("f", pattern(1000));
  const Json answer =
      host.call("download_client_files", {{"files", Json::array({file("Data\\f.bin", "/busy/f", 1000)})}})["answer"];
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(read_file(game / "Data" / "f.bin"), pattern(1000));
  const auto retries = host.events("transfer-retry");
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0], Json({{"path", "Data\\f.bin"},
                              {"attempt", 1},
                              {"wait_seconds", 1.0},  // Retry-After: 1
                              {"reason", "503 Service Unavailable"}}));
  EXPECT_EQ(retries[1]["attempt"], 2);
  EXPECT_EQ(retries[1]["reason"], "429 Too Many Requests");
  EXPECT_LT(retries[1]["wait_seconds"].get<double>(), 1.0);
  // The log keeps each retry and its reason for a later report.
  const std::string log = read_file(home.path() / "state" / "EmberfallLauncher" / "logs" / "launcher.log");
  EXPECT_NE(log.find(" WARN retry 1 of Data\\f.bin in 1.0 s: 503 Service Unavailable\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" WARN retry 2 of Data\\f.bin in "), std::string::npos) << log;
}

TEST_F(ResilientDownload, ADigestIsCheckedAsTheFileStreamsAndASecondMismatchFails) {
  const std::string content = pattern(300'000, 7);
  server.put("f", content);
  write_file(game / "f.bin", "working old file");
  const std::string digest = sha256_hex(content);

  // Once corrupted: fetched again from the start, then right.
  Json answer = host.call("download_client_files",
                          {{"files", Json::array({file("f.bin", "/corrupt1/f", 300'000, digest)})}})["answer"];
  EXPECT_EQ(answer["success"], true);
  EXPECT_TRUE(read_file(game / "f.bin") == content);
  EXPECT_EQ(ranges_asked(server), (std::vector<std::string>{"-", "-"}));

  // Always corrupted: the old file stays and nothing half-right is kept.
  write_file(game / "f.bin", "working old file");
  answer = host.call("download_client_files",
                     {{"files", Json::array({file("f.bin", "/corrupt/f", 300'000, digest)})}})["answer"];
  EXPECT_EQ(answer, Json({{"error", "Ошибка загрузки f.bin: контрольная сумма не совпадает"}, {"files_done", 0}}));
  EXPECT_EQ(read_file(game / "f.bin"), "working old file");
  EXPECT_FALSE(fs::exists(game / "f.bin.part"));
  EXPECT_EQ(server.request_heads().size(), 4u);
}

TEST_F(ResilientDownload, AVerifiedFileEntersTheHashCacheSoTheNextCheckReadsNothing) {
  const std::string content = pattern(5000, 8);
  server.put("f", content);
  const std::string digest = sha256_hex(content);
  ASSERT_EQ(host.call("download_client_files",
                      {{"files", Json::array({file("Data/f.bin", "/fast/f", 5000, digest)})}})["answer"]["success"],
            true);
  const Json cache = Json::parse(read_file(home.path() / "EmberfallLauncher" / "hash_cache.json"));
  ASSERT_TRUE(cache.contains("Data/f.bin")) << cache;
  EXPECT_EQ(cache["Data/f.bin"]["sha256"], digest);
  EXPECT_EQ(cache["Data/f.bin"]["size"], 5000);
  EXPECT_EQ(cache["Data/f.bin"]["modified"], file_facts(game / "Data" / "f.bin")->modified);
}

TEST_F(ResilientDownload, AnInterruptedPartIsContinuedByTheNextCallOnlyUnderItsValidator) {
  const std::string content = pattern(400'000, 9);
  server.put("f", content);
  write_file(game / "f.bin", "working old file");
  // What an interrupted download leaves: half the bytes and the note of where they came from.
  struct Case {
    std::string note;  // empty: none
    std::string asked;
    std::uint64_t fetched;  // by this call, in its answer and its complete event
  };
  const std::string url = server.url("/flaky/f");
  const std::vector<Case> cases = {
      {url + "\n\"v1\"\n", "bytes=150000- if \"v1\"", 250'000},
      {server.url("/flaky/other") + "\n\"v1\"\n", "-", 400'000},  // another URL's bytes
      {"", "-", 400'000},                                         // no note: nothing says what the bytes are
  };
  for (const auto& c : cases) {
    write_file(game / "f.bin.part", content.substr(0, 150'000));
    if (c.note.empty()) {
      fs::remove(game / "f.bin.part.meta");
    } else {
      write_file(game / "f.bin.part.meta", c.note);
    }
    const std::size_t before = server.request_heads().size();
    // The first call's answers break twice; the bytes written before each break count once.
    const Json answer =
        host.call("download_client_files", {{"files", Json::array({file("f.bin", "/flaky/f", 400'000)})}})["answer"];
    EXPECT_EQ(answer, Json({{"success", true}, {"files_done", 1}, {"bytes", c.fetched}})) << c.note;
    ASSERT_FALSE(host.events("client-update-complete").empty());
    EXPECT_EQ(host.events("client-update-complete").back()["bytes"], c.fetched) << c.note;
    EXPECT_TRUE(read_file(game / "f.bin") == content) << c.note;
    EXPECT_EQ(ranges_asked(server).at(before), c.asked) << c.note;
    EXPECT_FALSE(fs::exists(game / "f.bin.part")) << c.note;
    EXPECT_FALSE(fs::exists(game / "f.bin.part.meta")) << c.note;
    write_file(game / "f.bin", "working old file");
  }
}

TEST_F(ResilientDownload, APauseEndsTheWaitForARetryAtOnce) {
  server.put("f", pattern(1000));
  // The server asks for a second: the pause comes well before it is over.
  const int id = host.start_call("download_client_files", {{"files", Json::array({file("f.bin", "/busy/f", 1000)})}});
  for (int i = 0; i < 300 && host.events("transfer-retry").empty(); ++i) {
    host.call("get_launcher_version");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(host.events("transfer-retry").empty());
  host.call("pause_download");
  const Json answer = host.wait_answer(id, 5s)["answer"];
  EXPECT_EQ(answer["paused"], true);
  EXPECT_EQ(answer["files_done"], 0);
  EXPECT_EQ(server.request_heads().size(), 1u);
}

TEST_F(ResilientDownload, ManyFilesRunSideBySideOnAtMostSixConnectionsButOneFileOnlyOnce) {
  Json files = Json::array();
  for (int i = 0; i < 40; ++i) {
    server.put("f" + std::to_string(i), pattern(50'000, i));
    files.push_back(file("Data/" + std::to_string(i) + ".bin", "/ok/f" + std::to_string(i), 50'000));
    // The same file listed twice, spelt another way: the two must not write one .part at once.
    if (i == 0) files.push_back(file("Data\\0.bin", "/ok/f0", 50'000));
  }
  EXPECT_EQ(host.call("download_client_files", {{"files", files}})["answer"],
            Json({{"success", true}, {"files_done", 41}, {"bytes", 2'050'000}}));
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(read_file(game / "Data" / (std::to_string(i) + ".bin")) == pattern(50'000, i)) << i;
  }
  // Each file streams for about 60 ms; one after another they would need one connection.
  EXPECT_GT(server.connection_count(), 1u);
  EXPECT_LE(server.connection_count(), 6u);
}

}  // namespace
}  // namespace launcher::test
