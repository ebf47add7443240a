// Game file downloads through the headless program over the test network:
// a real nginx across a rate-limited link, with connections cut, stalled,
// corrupted, the file changed between attempts and the program killed.
// Needs root; skips without network namespaces.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "tests/client/verification/digest.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_network_start.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Distinct bytes per seed, so a file mixed up with another shows.
std::string content(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed * 7919u) * 2654435761u) >> 13);
  return bytes;
}

// What nginx sends as ETag: the file's modification time and size in hex.
std::string nginx_etag(const fs::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(facts.st_mtime),
                static_cast<unsigned long long>(facts.st_size));
  return text;
}

// N of "bytes=N-"; 0 for a request without Range.
std::uint64_t range_start(const AccessRecord& record) {
  if (!record.range.starts_with("bytes=")) return 0;
  return std::stoull(record.range.substr(6));
}

std::uint64_t file_size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Reads the host's events until a progress event reports at least `bytes`.
bool wait_for_progress(HeadlessProcess& host, std::uint64_t bytes) {
  const auto reached = [&] {
    const auto progress = host.events("client-update-progress");
    return !progress.empty() && progress.back()["downloaded_bytes"].get<std::uint64_t>() >= bytes;
  };
  const auto deadline = Clock::now() + 20s;
  while (!reached()) {
    if (Clock::now() > deadline) return false;
    // A quick call collects the lines that came before its answer.
    host.call("get_launcher_version");
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool no_part_files_in(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part") || name.ends_with(".part.meta")) return false;
  }
  return true;
}

class NetworkDownload : public ::testing::Test {
 protected:
  NetworkDownload() { fs::create_directories(game_); }

  // Leaves net_ empty when the test has to end: skipped without namespaces,
  // failed on any other set-up fault.
  void start(std::uint64_t rate_bits_per_second, std::chrono::milliseconds rtt = 20ms) {
    net_ = start_test_network({.www = www_.path(), .rtt = rtt, .rate_bits_per_second = rate_bits_per_second});
  }

  // The program with its settings in home_, trusting the network's CA, the
  // game folder saved.
  std::unique_ptr<HeadlessProcess> launch(std::vector<std::string> args) {
    args.insert(args.end(), {"--ca-file", net_->ca_file().string()});
    auto host = std::make_unique<HeadlessProcess>(
        HeadlessProcess::Options{.config_home = home_.path(), .args = std::move(args)});
    EXPECT_EQ(host->call("save_settings", {{"gamePath", game_.string()}})["answer"], true);
    return host;
  }

  Json entry(const std::string& origin, const std::string& name, std::uint64_t size, std::string sha256 = {}) {
    Json file{{"path", name}, {"url", origin + "/" + name}, {"size", size}};
    if (!sha256.empty()) file["sha256"] = std::move(sha256);
    return file;
  }

  TempDir www_;
  TempDir home_;
  fs::path game_ = home_.path() / "Game";
  std::unique_ptr<TestNetwork> net_;
};

TEST_F(NetworkDownload, AFileCutThreeTimesResumesEachTimeWhereTheCutLeftIt) {
  start(40'000'000);
  if (!net_) return;
  constexpr std::uint64_t kSize = 4 * 1024 * 1024;
  const std::string file = content(kSize, 1);
  write_file(www_ / "big.bin", file);
  const std::string etag = nginx_etag(www_ / "big.bin");

  // cut_after counts per connection and each resumed one carries only the
  // rest, so 40 % of the file three times would be two cuts: each
  // connection is cut at 40 % of what it has to carry.
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t rest = kSize; cuts.size() < 3; rest -= cuts.back()) cuts.push_back(rest * 2 / 5);
  net_->cut_after(cuts[0], 1);
  auto host = launch({"--retry-unit-ms", "20"});
  const int id = host->start_call("download_client_files",
                                  {{"files", Json::array({entry(net_->http_origin(), "big.bin", kSize)})}});
  // Each cut is armed once the connection before it is made; the next one
  // comes only after that connection has carried its bytes.
  for (std::size_t i = 1; i < cuts.size(); ++i) {
    ASSERT_TRUE(poll_until([&] { return net_->connections() >= i; }));
    net_->cut_after(cuts[i], 1);
  }
  EXPECT_EQ(host->wait_answer(id)["answer"], Json({{"success", true}, {"files_done", 1}, {"bytes", kSize}}));
  EXPECT_TRUE(read_file(game_ / "big.bin") == file);
  EXPECT_EQ(net_->connections(), 4u);

  auto log = net_->access_log(4);
  ASSERT_EQ(log.size(), 4u);
  // A cut request is logged when nginx notices the reset, maybe after the next.
  std::ranges::sort(log, {}, range_start);
  EXPECT_EQ(log[0].range, "");
  EXPECT_EQ(log[0].status, 200);
  for (std::size_t i = 1; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].status, 206);
    EXPECT_EQ(log[i].if_range, etag);
    // The previous connection brought its response head and then the body
    // up to the cut: the resume asks for the byte after the last one it got.
    const std::uint64_t carried = range_start(log[i]) - range_start(log[i - 1]);
    EXPECT_LE(carried, cuts[i - 1]);
    EXPECT_GE(carried, cuts[i - 1] - 1024);
  }
  EXPECT_EQ(range_start(log[3]) + log[3].body_bytes, kSize);
}

TEST_F(NetworkDownload, ATwentySecondStallIsRecoveredFromWithoutThePlayer) {
  start(8'000'000);
  if (!net_) return;
  constexpr std::uint64_t kSize = 2'000'000;
  const std::string file = content(kSize, 2);
  write_file(www_ / "stalled.bin", file);
  // A stall is noticed after 3 s; retries wait 0.1 s doubling to 3 s and
  // give up after 30 s of failing, well after the stall is over.
  auto host = launch({"--stall-timeout-ms", "3000", "--retry-unit-ms", "100"});
  const auto started = Clock::now();
  const int id = host->start_call("download_client_files",
                                  {{"files", Json::array({entry(net_->http_origin(), "stalled.bin", kSize)})}});
  ASSERT_TRUE(wait_for_progress(*host, 1));
  net_->stall(20s);
  const Json answer = host->wait_answer(id, 60s)["answer"];
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_GE(Clock::now() - started, 20s);
  EXPECT_TRUE(read_file(game_ / "stalled.bin") == file);

  const auto retries = host->events("transfer-retry");
  ASSERT_FALSE(retries.empty());
  for (std::size_t i = 0; i < retries.size(); ++i) {
    EXPECT_EQ(retries[i]["path"], "stalled.bin");
    EXPECT_EQ(retries[i]["attempt"], i + 1);
  }
  // The bytes from before the stall were kept: the request that finished
  // the file continued them.
  const auto log = net_->access_log(2);
  EXPECT_TRUE(std::ranges::any_of(log, [&](const AccessRecord& r) {
    return r.status == 206 && range_start(r) > 0 && range_start(r) + r.body_bytes == kSize;
  }));
}

TEST_F(NetworkDownload, AFileChangedBetweenAttemptsComesWholeInItsNewVersion) {
  start(8'000'000);
  if (!net_) return;
  const std::string old_file = content(2'000'000, 3);
  const std::string new_file = content(1'500'000, 4);
  write_file(www_ / "changing.bin", old_file);
  const std::string old_etag = nginx_etag(www_ / "changing.bin");
  constexpr std::uint64_t kCut = 1'200'000;
  net_->cut_after(kCut, 1);
  auto host = launch({"--retry-unit-ms", "20"});
  const int id = host->start_call(
      "download_client_files", {{"files", Json::array({entry(net_->http_origin(), "changing.bin", old_file.size())})}});
  // Once nginx streams the old file, a rename leaves that stream alone and
  // gives the next request the new file under a new ETag.
  ASSERT_TRUE(poll_until([&] { return file_size_or_zero(game_ / "changing.bin.part") > 0; }));
  write_file(www_ / "changing.bin.new", new_file);
  fs::rename(www_ / "changing.bin.new", www_ / "changing.bin");
  ASSERT_NE(nginx_etag(www_ / "changing.bin"), old_etag);

  EXPECT_EQ(host->wait_answer(id)["answer"]["success"], true);
  EXPECT_TRUE(read_file(game_ / "changing.bin") == new_file);
  auto log = net_->access_log(2);
  ASSERT_EQ(log.size(), 2u);
  std::ranges::sort(log, {}, range_start);
  EXPECT_EQ(log[0].range, "");
  EXPECT_GE(range_start(log[1]), kCut - 1024);
  EXPECT_EQ(log[1].if_range, old_etag);
  EXPECT_EQ(log[1].status, 200);
  EXPECT_EQ(log[1].body_bytes, new_file.size());
}

TEST_F(NetworkDownload, ACorruptedBodyIsFetchedAgainOnceThenFails) {
  start(0);
  if (!net_) return;
  const std::string file = content(300'000, 5);
  write_file(www_ / "checked.bin", file);
  auto host = launch({"--retry-unit-ms", "20"});
  const Json files = Json::array({entry(net_->http_origin(), "checked.bin", file.size(), sha256_hex(file))});
  struct Case {
    int corrupted;
    Json answer;
    std::string game_file;
  };
  const Case cases[] = {
      {1, {{"success", true}, {"files_done", 1}, {"bytes", file.size()}}, file},
      {2,
       {{"error", "Ошибка загрузки checked.bin: контрольная сумма не совпадает"}, {"files_done", 0}},
       "working old file"},
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corrupted);
    write_file(game_ / "checked.bin", "working old file");
    net_->corrupt_body(c.corrupted);
    EXPECT_EQ(host->call("download_client_files", {{"files", files}})["answer"], c.answer);
    EXPECT_TRUE(read_file(game_ / "checked.bin") == c.game_file);
    EXPECT_TRUE(no_part_files_in(game_));
    // Fetched twice, the second time from the first byte.
    const auto log = net_->access_log(requests + 2);
    ASSERT_EQ(log.size(), requests + 2);
    for (std::size_t i = requests; i < log.size(); ++i) {
      EXPECT_EQ(log[i].range, "");
      EXPECT_EQ(log[i].body_bytes, file.size());
    }
    requests = log.size();
  }
}

TEST_F(NetworkDownload, AProgramKilledMidUpdateLeavesTheOldFilesAndTheNextOneContinuesItsParts) {
  start(8'000'000);
  if (!net_) return;
  constexpr std::size_t kFiles = 4;
  constexpr std::uint64_t kSize = 1'000'000;
  Json files = Json::array();
  for (unsigned i = 0; i < kFiles; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    write_file(www_ / name, content(kSize, 10 + i));
    write_file(game_ / name, content(300'000, 20 + i));
    files.push_back(entry(net_->http_origin(), name, kSize));
  }
  const auto name_of = [&](std::size_t i) { return files[i]["path"].get<std::string>(); };

  auto host = launch({"--retry-unit-ms", "20"});
  host->start_call("download_client_files", {{"files", files}});
  // Killed once every file has bytes in its part: the link shares 1 MB/s
  // unevenly, but none of them can have finished yet.
  ASSERT_TRUE(wait_for_progress(*host, 1));
  ASSERT_TRUE(poll_until([&] {
    for (std::size_t i = 0; i < kFiles; ++i) {
      if (file_size_or_zero(game_ / (name_of(i) + ".part")) == 0) return false;
    }
    return true;
  }));
  ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
  host.reset();

  std::vector<std::uint64_t> kept(kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(name_of(i));
    EXPECT_TRUE(read_file(game_ / name_of(i)) == content(300'000, 20 + static_cast<unsigned>(i)));
    kept[i] = file_size_or_zero(game_ / (name_of(i) + ".part"));
    EXPECT_GT(kept[i], 0u);
    EXPECT_LT(kept[i], kSize);
    EXPECT_TRUE(fs::exists(game_ / (name_of(i) + ".part.meta")));
  }

  host = launch({"--retry-unit-ms", "20"});
  // Only what the parts lacked is fetched, and counted.
  std::uint64_t rest = 0;
  for (const auto k : kept) rest += kSize - k;
  EXPECT_EQ(host->call("download_client_files", {{"files", files}})["answer"],
            Json({{"success", true}, {"files_done", kFiles}, {"bytes", rest}}));
  EXPECT_TRUE(no_part_files_in(game_));
  const auto log = net_->access_log(2 * kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(name_of(i));
    EXPECT_TRUE(read_file(game_ / name_of(i)) == content(kSize, 10 + static_cast<unsigned>(i)));
    std::vector<std::string> asked;
    for (const auto& record : log) {
      if (record.uri != "/" + name_of(i)) continue;
      asked.push_back(record.range.empty() ? "-" : record.range + " if " + record.if_range);
      if (!record.range.empty()) {
        EXPECT_EQ(record.body_bytes, kSize - kept[i]);
      }
    }
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "-", "bytes=" + std::to_string(kept[i]) + "- if " + nginx_etag(www_ / name_of(i))}));
  }
}

class ParallelNetworkDownload : public NetworkDownload {
 protected:
  static constexpr std::size_t kFiles = 60;
  static constexpr std::uint64_t kSize = 100'000;
  static constexpr std::uint64_t kLimit = 3'000'000;  // bytes per second

  void SetUp() override {
    for (unsigned i = 0; i < kFiles; ++i) write_file(www_ / name(i), content(kSize, 100 + i));
  }
  static std::string name(std::size_t i) { return "Data/" + std::to_string(i) + ".bin"; }
  Json files(const std::string& origin) {
    Json list = Json::array();
    for (std::size_t i = 0; i < kFiles; ++i) list.push_back(entry(origin, name(i), kSize));
    return list;
  }
  bool whole(std::size_t i) const {
    return fs::exists(game_ / name(i)) && read_file(game_ / name(i)) == content(kSize, 100 + static_cast<unsigned>(i));
  }
};

TEST_F(ParallelNetworkDownload, ManyFilesShareOneConnectionOverHttp2AndAtMostSixOverHttp1UnderTheLimit) {
  start(0);
  if (!net_) return;
  auto host = launch({"--retry-unit-ms", "20"});
  EXPECT_EQ(host->call("save_settings", {{"downloadSpeedLimit", kLimit}})["answer"], true);
  struct Case {
    std::string origin;
    std::string protocol;
    std::size_t fewest_connections;
    std::size_t most_connections;
  };
  const Case cases[] = {
      {net_->https_origin(), "HTTP/2.0", 1, 1},
      {net_->https_h1_origin(), "HTTP/1.1", 2, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    fs::remove_all(game_ / "Data");
    const std::size_t connections_before = net_->connections();
    const std::size_t requests_before = net_->access_log().size();
    const auto started = Clock::now();
    EXPECT_EQ(host->call("download_client_files", {{"files", files(c.origin)}})["answer"],
              Json({{"success", true}, {"files_done", kFiles}, {"bytes", kFiles * kSize}}));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Only an upper bound: a slow machine makes the rate lower, never higher.
    EXPECT_LE(kFiles * kSize / seconds, kLimit * 1.05);
    for (std::size_t i = 0; i < kFiles; ++i) EXPECT_TRUE(whole(i)) << name(i);

    const std::size_t connections = net_->connections() - connections_before;
    EXPECT_GE(connections, c.fewest_connections);
    EXPECT_LE(connections, c.most_connections);
    const auto log = net_->access_log(requests_before + kFiles);
    ASSERT_EQ(log.size(), requests_before + kFiles);
    for (std::size_t i = requests_before; i < log.size(); ++i) EXPECT_EQ(log[i].protocol, c.protocol);
  }
}

TEST_F(ParallelNetworkDownload, APauseMidWayNamesEveryUnfinishedFileAndTheRestCompletesLater) {
  start(0);
  if (!net_) return;
  auto host = launch({"--retry-unit-ms", "20"});
  EXPECT_EQ(host->call("save_settings", {{"downloadSpeedLimit", kLimit}})["answer"], true);
  const Json all = files(net_->https_origin());
  const int id = host->start_call("download_client_files", {{"files", all}});
  ASSERT_TRUE(wait_for_progress(*host, kFiles * kSize * 2 / 5));
  EXPECT_EQ(host->call("pause_download")["answer"], Json({{"paused", true}}));
  const Json paused = host->wait_answer(id)["answer"];
  ASSERT_EQ(paused["paused"], true) << paused;

  Json unfinished = Json::array();
  std::size_t done = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (whole(i)) {
      ++done;
    } else {
      unfinished.push_back(all[i]);
    }
  }
  EXPECT_GT(done, 0u);
  EXPECT_EQ(paused["files_done"], done);
  EXPECT_EQ(paused["remaining_files"], unfinished);

  const Json rest = host->call("download_client_files", {{"files", paused["remaining_files"]}})["answer"];
  EXPECT_EQ(rest["success"], true) << rest;
  EXPECT_EQ(rest["files_done"], unfinished.size());
  for (std::size_t i = 0; i < kFiles; ++i) EXPECT_TRUE(whole(i)) << name(i);
  EXPECT_TRUE(no_part_files_in(game_));
}

}  // namespace
}  // namespace launcher::test
