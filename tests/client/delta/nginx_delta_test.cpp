// Delta updates through the headless program against a real nginx: a big
// file with a block map is rebuilt from its older copy in the game folder,
// fetching only the changed ranges; every fault falls back to a whole
// fetch, and nothing but the manifest's bytes is ever installed. Each case
// runs on loopback and over the test network (which needs root and skips
// without it).

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/delta/block_map.h"
#include "launcher/delta/make_block_map.h"
#include "tests/client/verification/digest.h"
#include "tests/support/headless_process.h"
#include "tests/support/nginx_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_network_start.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// /whole/ answers every Range with the whole file. /slow/ sends the answer
// to a Range at 16 kB/s (after a first 16 kB at once), so that a range of
// 32 KiB takes a second; the whole file it sends at full speed.
constexpr std::string_view kLocations =
    "    location /whole/ { max_ranges 0; }\n"
    "    location /slow/ { if ($http_range != \"\") { set $limit_rate 16k; } }\n";
constexpr auto kLogWait = 5s;
constexpr auto kQuiet = 200ms;

// Incompressible bytes from a seed.
std::string random_bytes(std::size_t size, std::mt19937_64& random) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// A game pack: assets of random sizes one after another, and its next
// version with three assets replaced (same sizes, new bytes), one inserted a
// third of the way in and one removed. `changed` is the new version's bytes
// that no old copy holds.
struct Pack {
  std::string old_bytes;
  std::string new_bytes;
  std::uint64_t changed = 0;
  std::uint64_t inserted_at = 0;  // where the inserted asset begins in the new version
  static constexpr int kChanges = 5;
};

Pack make_pack(std::size_t assets, std::size_t smallest, std::size_t largest, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> size_of(smallest, largest);
  std::vector<std::string> old_assets;
  for (std::size_t i = 0; i < assets; ++i) old_assets.push_back(random_bytes(size_of(random), random));
  Pack pack;
  for (const auto& asset : old_assets) pack.old_bytes += asset;

  std::vector<std::string> new_assets = old_assets;
  for (const std::size_t replaced : {assets / 10, assets / 2, assets * 17 / 20}) {
    new_assets[replaced] = random_bytes(old_assets[replaced].size(), random);
    pack.changed += new_assets[replaced].size();
  }
  new_assets.erase(new_assets.begin() + static_cast<std::ptrdiff_t>(assets * 7 / 10));
  const std::string inserted = random_bytes(size_of(random), random);
  pack.changed += inserted.size();
  new_assets.insert(new_assets.begin() + static_cast<std::ptrdiff_t>(assets / 3), inserted);
  for (std::size_t i = 0; i < assets / 3; ++i) pack.inserted_at += new_assets[i].size();
  for (const auto& asset : new_assets) pack.new_bytes += asset;
  return pack;
}

// The first and one past the last byte of each range of a Range header.
std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_of(const std::string& header) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  if (!header.starts_with("bytes=")) return ranges;
  std::size_t at = 6;
  while (at < header.size()) {
    std::size_t end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    const std::string one = header.substr(at, end - at);
    const std::size_t dash = one.find('-');
    const std::uint64_t first = std::stoull(one.substr(0, dash));
    const std::uint64_t last = std::stoull(one.substr(dash + 1));
    ranges.emplace_back(first, last + 1);
    at = end + 1;
  }
  return ranges;
}

std::uint64_t length_of(const std::string& header) {
  std::uint64_t length = 0;
  for (const auto& [first, end] : ranges_of(header)) length += end - first;
  return length;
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

bool no_part_files_in(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part") || name.ends_with(".part.meta")) return false;
  }
  return true;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The test network also serves HTTPS with HTTP/2, where the ranges share
// one connection.
enum class Route { kLoopback, kTestNetwork, kTestNetworkHttp2 };

// nginx with the locations above, on 127.0.0.1 or behind the test network.
class Server {
 public:
  // Nothing when the test has to end: skipped without namespaces, failed
  // on any other set-up fault.
  static std::unique_ptr<Server> start(Route route, const fs::path& www) {
    auto server = std::unique_ptr<Server>(new Server());
    server->route_ = route;
    if (route != Route::kLoopback) {
      server->net_ = start_test_network(
          {.www = www, .rtt = 20ms, .rate_bits_per_second = 40'000'000, .nginx_locations = std::string(kLocations)});
      if (!server->net_) return nullptr;
      return server;
    }
    auto nginx = NginxProcess::start(
        {.address = "127.0.0.1", .www = www, .folder = server->folder_.path(), .locations = std::string(kLocations)});
    if (!nginx) {
      ADD_FAILURE() << nginx.error();
      return nullptr;
    }
    server->nginx_ = std::move(*nginx);
    return server;
  }

  std::string origin() const {
    if (route_ == Route::kTestNetworkHttp2) return net_->https_origin();
    return net_ ? net_->http_origin() : "http://127.0.0.1:" + std::to_string(nginx_->http_port());
  }
  // The test network's relay; nothing on loopback.
  TestNetwork* net() const { return net_.get(); }

  // What the program needs to trust the server.
  std::vector<std::string> args() const {
    if (!net_) return {};
    return {"--ca-file", net_->ca_file().string()};
  }

  std::vector<AccessRecord> log() const { return read_access_log(log_file()); }

  // nginx writes a line once a request has ended, maybe just after the
  // client has it all: this waits for `at_least` lines and then until no
  // more come for a moment.
  std::vector<AccessRecord> settled_log(std::size_t at_least) const {
    const auto deadline = Clock::now() + kLogWait;
    auto records = log();
    auto quiet_since = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(10ms);
      auto now = log();
      if (now.size() != records.size()) quiet_since = Clock::now();
      records = std::move(now);
      if (Clock::now() > deadline) return records;
      if (records.size() >= at_least && Clock::now() - quiet_since >= kQuiet) return records;
    }
  }

 private:
  Server() = default;
  const fs::path& log_file() const { return net_ ? net_->access_log_file() : nginx_->access_log(); }

  Route route_ = Route::kLoopback;
  TempDir folder_;
  std::unique_ptr<NginxProcess> nginx_;
  std::unique_ptr<TestNetwork> net_;
};

// The requests of one update, split by what they asked for.
struct Requests {
  std::vector<AccessRecord> map;
  std::vector<AccessRecord> whole;   // the file without Range
  std::vector<AccessRecord> ranged;  // the file with Range
  std::uint64_t range_bytes = 0;     // body bytes of the ranged ones
};

class NginxDelta : public ::testing::TestWithParam<Route> {
 protected:
  NginxDelta() { fs::create_directories(game_); }

  void SetUp() override { server_ = Server::start(GetParam(), www_.path()); }

  std::unique_ptr<HeadlessProcess> launch() {
    std::vector<std::string> args = server_->args();
    args.insert(args.end(), {"--retry-unit-ms", "20"});
    auto host = std::make_unique<HeadlessProcess>(HeadlessProcess::Options{.config_home = home_.path(), .args = args});
    EXPECT_EQ(host->call("save_settings", {{"gamePath", game_.string()}})["answer"], true);
    return host;
  }

  // Publishes `bytes` as www/<name> with its block map beside it; the
  // manifest's record of it.
  Json publish(const std::string& name, const std::string& bytes, const std::string& map_query = "") {
    write_file(www_ / name, bytes);
    auto map = delta::make_block_map(www_ / name);
    EXPECT_TRUE(map.has_value()) << map.error();
    if (!map) return Json::object();
    write_file(www_ / (name + ".blockmap"), *map);
    const auto parsed = delta::parse_block_map(*map);
    if (parsed) block_size_ = parsed->block_size;
    map_size_ = map->size();
    return {{"path", fs::path(name).filename().string()},
            {"url", server_->origin() + "/" + name},
            {"size", bytes.size()},
            {"sha256", sha256_hex(bytes)},
            {"blocks",
             {{"url", server_->origin() + "/" + name + ".blockmap" + map_query},
              {"size", map->size()},
              {"sha256", sha256_hex(*map)}}}};
  }

  // The launcher's own log's lines.
  std::vector<std::string> launcher_log() const {
    std::vector<std::string> lines;
    std::ifstream in(home_.path() / "state" / "EmberfallLauncher" / "logs" / "launcher.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The log's lines from `from` on that name the file at `uri` or its map.
  Requests requests_for(const std::string& uri, std::size_t from, std::optional<std::size_t> at_least = {}) const {
    const auto log = at_least ? server_->settled_log(from + *at_least) : server_->log();
    Requests split;
    for (std::size_t i = from; i < log.size(); ++i) {
      const auto& r = log[i];
      if (r.uri.starts_with(uri + ".blockmap")) {
        split.map.push_back(r);
      } else if (r.uri == uri && r.range.empty()) {
        split.whole.push_back(r);
      } else if (r.uri == uri) {
        split.ranged.push_back(r);
        split.range_bytes += r.body_bytes;
      }
    }
    return split;
  }

  Json answer_of(HeadlessProcess& host, const Json& file) {
    return host.call("download_client_files", {{"files", Json::array({file})}}, 60s)["answer"];
  }

  TempDir www_;
  TempDir home_;
  fs::path game_ = home_.path() / "Game";
  std::unique_ptr<Server> server_;
  std::uint64_t block_size_ = 0;
  std::uint64_t map_size_ = 0;
};

// The old copies the update starts from, and how many of the new file's
// bytes each lets it skip: only the rest may be fetched, in ranges.
TEST_P(NginxDelta, AnOlderCopyIsRebuiltFetchingOnlyItsMissingRanges) {
  if (!server_) return;
  const Pack pack = make_pack(120, 4096, 65536, 1);
  const std::uint64_t size = pack.new_bytes.size();
  std::mt19937_64 random(2);
  struct Case {
    std::string name;
    std::string old_bytes;
    std::uint64_t fewest;  // bytes that must come in ranges
    std::uint64_t most;    // in blocks of slack beyond `fewest`
    std::uint64_t slack_blocks;
  };
  const Case cases[] = {
      {"the pack, five assets changed", pack.old_bytes, pack.changed, pack.changed, 2 * Pack::kChanges},
      {"its first 60 %", pack.new_bytes.substr(0, size * 3 / 5), size - size * 3 / 5, size - size * 3 / 5, 1},
      {"with 1 MiB more at its end", pack.new_bytes + random_bytes(1 << 20, random), 0, 0, 0},
      {"shifted by 100,001 bytes", random_bytes(100'001, random) + pack.new_bytes, 0, 0, 0},
  };
  auto host = launch();
  const Json file = publish("pack.bin", pack.new_bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(game_ / "pack.bin", c.old_bytes);
    const std::size_t before = server_->log().size();
    const Json answer = answer_of(*host, file);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["files_done"], 1);
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
    EXPECT_TRUE(no_part_files_in(game_));

    const auto sent = requests_for("/pack.bin", before, 1);
    ASSERT_EQ(sent.map.size(), 1u);
    EXPECT_EQ(sent.map[0].status, 200);
    EXPECT_EQ(sent.map[0].body_bytes, map_size_);
    EXPECT_TRUE(sent.whole.empty()) << "the file was fetched whole";
    // Only the first range may go without If-Range: its answer gives the
    // validator.
    std::uint64_t asked = 0;
    std::size_t unconditional = 0;
    for (const auto& r : sent.ranged) {
      EXPECT_EQ(r.status, 206) << r.range;
      EXPECT_EQ(r.body_bytes, length_of(r.range)) << r.range;
      if (r.if_range.empty()) {
        ++unconditional;
      } else {
        EXPECT_EQ(r.if_range, nginx_etag(www_ / "pack.bin")) << r.range;
      }
      asked += length_of(r.range);
    }
    EXPECT_LE(unconditional, 1u);
    EXPECT_EQ(asked, sent.range_bytes);
    EXPECT_GE(sent.range_bytes, c.fewest);
    EXPECT_LE(sent.range_bytes, c.most + c.slack_blocks * block_size_);
    EXPECT_EQ(answer["bytes"], sent.range_bytes + map_size_) << answer;
    EXPECT_EQ(answer["bytes_reused"], size - sent.range_bytes) << answer;
    const auto complete = host->events("client-update-complete");
    ASSERT_FALSE(complete.empty());
    EXPECT_EQ(complete.back()["bytes_reused"], size - sent.range_bytes) << complete.back();
  }
}

// Two packs rebuilt and a small file fetched whole in one call: the answer
// counts the bytes of all of them, fetched and reused.
TEST_P(NginxDelta, SeveralFilesInOneCallAreCountedTogether) {
  if (!server_) return;
  const Pack first = make_pack(80, 4096, 65536, 8);
  const Pack second = make_pack(80, 4096, 65536, 9);
  std::mt19937_64 random(10);
  const std::string small = random_bytes(50'000, random);
  const Json files = Json::array({publish("a/pack.bin", first.new_bytes),
                                  publish("b/pack.bin", second.new_bytes),
                                  {{"path", "small.bin"},
                                   {"url", server_->origin() + "/small.bin"},
                                   {"size", small.size()},
                                   {"sha256", sha256_hex(small)}}});
  write_file(www_ / "small.bin", small);
  const std::uint64_t maps =
      files[0]["blocks"]["size"].get<std::uint64_t>() + files[1]["blocks"]["size"].get<std::uint64_t>();
  // Both are pack.bin on the server; the game folder keeps them apart.
  Json renamed = files;
  renamed[0]["path"] = "a.bin";
  renamed[1]["path"] = "b.bin";
  write_file(game_ / "a.bin", first.old_bytes);
  write_file(game_ / "b.bin", second.old_bytes);

  auto host = launch();
  const Json answer = host->call("download_client_files", {{"files", renamed}}, 60s)["answer"];
  EXPECT_TRUE(read_file(game_ / "a.bin") == first.new_bytes);
  EXPECT_TRUE(read_file(game_ / "b.bin") == second.new_bytes);
  EXPECT_TRUE(read_file(game_ / "small.bin") == small);
  EXPECT_TRUE(no_part_files_in(game_));
  const auto a = requests_for("/a/pack.bin", 0, 5);
  const auto b = requests_for("/b/pack.bin", 0);
  EXPECT_TRUE(a.whole.empty());
  EXPECT_TRUE(b.whole.empty());
  EXPECT_EQ(answer,
            Json({{"success", true},
                  {"files_done", 3},
                  {"bytes", a.range_bytes + b.range_bytes + maps + small.size()},
                  {"bytes_reused", first.new_bytes.size() - a.range_bytes + second.new_bytes.size() - b.range_bytes}}));
}

TEST_P(NginxDelta, TheSpeedLimitHoldsTheRangesBack) {
  if (!server_) return;
  constexpr std::uint64_t kLimit = 100'000;  // bytes per second
  const Pack pack = make_pack(120, 4096, 65536, 11);
  auto host = launch();
  EXPECT_EQ(host->call("save_settings", {{"downloadSpeedLimit", kLimit}})["answer"], true);
  const Json file = publish("pack.bin", pack.new_bytes);
  write_file(game_ / "pack.bin", pack.old_bytes);
  const auto started = Clock::now();
  const Json answer = answer_of(*host, file);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
  const auto sent = requests_for("/pack.bin", 0, 2);
  EXPECT_FALSE(sent.ranged.empty());
  EXPECT_TRUE(sent.whole.empty());
  // Only an upper bound: a slow machine makes the rate lower, never higher.
  EXPECT_LE(static_cast<double>(sent.range_bytes + map_size_) / seconds, kLimit * 1.05)
      << sent.range_bytes + map_size_ << " bytes in " << seconds << " s";
}

// Cases that need the test network's relay.
class NginxDeltaOverTheNetwork : public NginxDelta {};

// A connection cut mid-range: the range is asked for again, the rest of the
// delta goes on, and nothing is fetched whole.
TEST_P(NginxDeltaOverTheNetwork, ACutRangeIsAskedForAgain) {
  if (!server_) return;
  const Pack pack = make_pack(120, 32768, 65536, 13);
  const Json file = publish("pack.bin", pack.new_bytes);
  write_file(game_ / "pack.bin", pack.old_bytes);
  auto host = launch();
  // The first connection carries the map (about 14 kB) and then ranges.
  constexpr std::uint64_t kCut = 40'000;
  server_->net()->cut_after(kCut, 1);
  const Json answer = answer_of(*host, file);
  EXPECT_EQ(answer["success"], true) << answer;
  EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
  EXPECT_TRUE(no_part_files_in(game_));
  EXPECT_FALSE(host->events("transfer-retry").empty());
  const auto sent = requests_for("/pack.bin", 0, 2);
  EXPECT_TRUE(sent.whole.empty());
  EXPECT_GE(sent.range_bytes, pack.changed);
  EXPECT_LE(sent.range_bytes, pack.changed + 2 * Pack::kChanges * block_size_ + kCut);
  // The cut range was asked for again up to the same end.
  std::vector<std::uint64_t> ends;
  for (const auto& r : sent.ranged) ends.push_back(ranges_of(r.range).back().second);
  std::ranges::sort(ends);
  EXPECT_NE(std::ranges::adjacent_find(ends), ends.end());
}

// Files of no block, a short one and exactly one, from an old copy that
// shares nothing or everything with them.
TEST_P(NginxDelta, TinyFilesAreRebuiltToo) {
  if (!server_) return;
  std::mt19937_64 random(14);
  const std::string block = random_bytes(4096, random);
  const std::string other = random_bytes(10'000, random);
  struct Case {
    std::string name;
    std::string new_bytes;
    std::string old_bytes;
  };
  const Case cases[] = {
      {"empty, from another file", "", other},
      {"1,000 bytes, from another file", block.substr(0, 1000), other},
      {"1,000 bytes, from a copy with more after it", block.substr(0, 1000), block.substr(0, 1000) + other},
      {"one block, from another file", block, other},
      {"one block, from a copy shifted by one byte", block, "x" + block},
  };
  auto host = launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json file = publish("tiny.bin", c.new_bytes);
    write_file(game_ / "tiny.bin", c.old_bytes);
    const std::size_t before = server_->log().size();
    const Json answer = answer_of(*host, file);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_TRUE(read_file(game_ / "tiny.bin") == c.new_bytes);
    EXPECT_TRUE(no_part_files_in(game_));
    // Rebuilt from the map, not fetched whole.
    const auto sent = requests_for("/tiny.bin", before, 1);
    EXPECT_EQ(sent.map.size(), 1u);
    EXPECT_TRUE(sent.whole.empty());
    EXPECT_EQ(answer["bytes_reused"], c.new_bytes.size() - sent.range_bytes) << answer;
  }
}

TEST_P(NginxDelta, WithoutAnOldCopyTheFileComesWholeAndItsMapIsNotFetched) {
  if (!server_) return;
  const Pack pack = make_pack(60, 4096, 65536, 3);
  auto host = launch();
  const Json file = publish("pack.bin", pack.new_bytes);
  const Json answer = answer_of(*host, file);
  EXPECT_EQ(answer, Json({{"success", true}, {"files_done", 1}, {"bytes", pack.new_bytes.size()}}));
  EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
  const auto sent = requests_for("/pack.bin", 0, 1);
  EXPECT_TRUE(sent.map.empty());
  EXPECT_TRUE(sent.ranged.empty());
  ASSERT_EQ(sent.whole.size(), 1u);
  EXPECT_EQ(sent.whole[0].status, 200);
  EXPECT_EQ(sent.whole[0].body_bytes, pack.new_bytes.size());
}

// A map the launcher cannot use, and a server that will not send ranges:
// the file comes whole and right.
TEST_P(NginxDelta, AMapItCannotUseOrAServerWithoutRangesGivesAWholeFetch) {
  if (!server_) return;
  const Pack pack = make_pack(60, 4096, 65536, 4);
  const std::string other_map = *delta::make_block_map([&] {
    write_file(www_ / "other.bin", pack.old_bytes);
    return www_ / "other.bin";
  }());
  struct Case {
    std::string name;
    std::string folder;  // where the file is served from
    // What is done to the published map and to the manifest's record.
    std::function<void(const fs::path& map, Json& file)> spoil;
    int map_status = 200;
    // A map that is not the manifest's is fetched again once, as any file
    // whose digest fails; one past the bound is not fetched at all.
    std::size_t map_requests = 1;
    // A record without the file's digest is no delta at all: nothing is
    // said of it.
    bool said = true;
  };
  const Case cases[] = {
      {"a damaged map", "",
       [](const fs::path& map, Json& file) {
         std::string bytes = read_file(map);
         bytes[0] ^= 0x20;  // its magic
         write_file(map, bytes);
         file["blocks"]["sha256"] = sha256_hex(bytes);
       }},
      {"a map whose digest is not the manifest's", "",
       [](const fs::path& map, Json&) {
         std::string bytes = read_file(map);
         bytes[bytes.size() - 1] ^= 1;  // a checksum of the last block
         write_file(map, bytes);
       },
       200, 2},
      {"the map of another file", "",
       [&](const fs::path& map, Json& file) {
         write_file(map, other_map);
         file["blocks"]["sha256"] = sha256_hex(other_map);
         file["blocks"]["size"] = other_map.size();
       }},
      {"no map at its address", "", [](const fs::path& map, Json&) { fs::remove(map); }, 404},
      {"a map record whose digest is not hex", "",
       [](const fs::path&, Json& file) { file["blocks"]["sha256"] = std::string(64, 'z'); }, 200, 0},
      {"a file record without a digest to check the rebuilt file by", "",
       [](const fs::path&, Json& file) { file.erase("sha256"); }, 200, 0, false},
      {"a map the manifest says is past the bound", "",
       [](const fs::path&, Json& file) { file["blocks"]["size"] = delta::kMaxBlockMapSize + 1; }, 200, 0},
      {"a map longer than the manifest says", "",
       [](const fs::path&, Json& file) { file["blocks"]["size"] = file["blocks"]["size"].get<std::uint64_t>() - 1; }},
      {"a server that answers 200 to ranges", "whole/", [](const fs::path&, Json&) {}},
  };
  auto host = launch();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.folder + "pack.bin";
    // A query the log must not keep.
    Json file = publish(name, pack.new_bytes, "?key=s3cr3t");
    c.spoil(www_ / (name + ".blockmap"), file);
    write_file(game_ / "pack.bin", pack.old_bytes);
    const std::size_t before = server_->log().size();
    const std::size_t log_before = launcher_log().size();
    const Json answer = answer_of(*host, file);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_FALSE(answer.contains("bytes_reused")) << answer;
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
    EXPECT_TRUE(no_part_files_in(game_));
    // The log says why the file came whole, and keeps no query.
    const auto said = launcher_log();
    EXPECT_EQ(std::any_of(said.begin() + static_cast<std::ptrdiff_t>(std::min(log_before, said.size())), said.end(),
                          [](const std::string& line) {
                            return line.contains(" WARN ") && line.contains("pack.bin") && line.contains("whole");
                          }),
              c.said);
    for (const auto& line : said) EXPECT_FALSE(line.contains("s3cr3t")) << line;

    // No range was taken from the map's plan.
    const auto sent = requests_for("/" + name, before, c.map_requests + 1);
    ASSERT_EQ(sent.map.size(), c.map_requests);
    for (const auto& r : sent.map) EXPECT_EQ(r.status, c.map_status);
    for (const auto& r : sent.ranged) EXPECT_NE(r.status, 206) << r.range;
    if (!c.folder.empty()) {
      EXPECT_FALSE(sent.ranged.empty()) << "no range was asked for";
    }
    // The whole file came in one answer, with or without a Range.
    auto all = sent.whole;
    all.insert(all.end(), sent.ranged.begin(), sent.ranged.end());
    EXPECT_TRUE(std::ranges::any_of(
        all, [&](const AccessRecord& r) { return r.status == 200 && r.body_bytes == pack.new_bytes.size(); }));
  }
}

// Killed or paused once some ranges have come; the next run fetches none
// of those again, only what was missing or still on its way.
TEST_P(NginxDelta, AnUpdateStoppedMidDeltaResumesWithoutFetchingAFinishedRangeAgain) {
  if (!server_) return;
  // Changes of 32 to 64 KiB: the ranges after the first take a second at
  // least.
  const Pack pack = make_pack(16, 32768, 65536, 5);
  const Json file = publish("slow/pack.bin", pack.new_bytes);
  struct Case {
    std::string name;
    bool killed;  // else paused
  };
  const Case cases[] = {{"killed", true}, {"paused", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(game_ / "pack.bin", pack.old_bytes);
    const std::size_t before = server_->log().size();
    auto host = launch();
    const int id = host->start_call("download_client_files", {{"files", Json::array({file})}});
    const auto finished_range = [&] {
      const auto sent = requests_for("/slow/pack.bin", before);
      return std::ranges::any_of(sent.ranged, [](const AccessRecord& r) { return r.status == 206; });
    };
    ASSERT_TRUE(poll_until(finished_range));
    // What nginx has sent is on loopback or in the relay a moment later.
    std::this_thread::sleep_for(300ms);
    if (c.killed) {
      ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
      host = launch();
    } else {
      EXPECT_EQ(host->call("pause_download")["answer"], Json({{"paused", true}}));
      const Json paused = host->wait_answer(id)["answer"];
      EXPECT_EQ(paused["paused"], true) << paused;
    }
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.old_bytes);

    const auto first = requests_for("/slow/pack.bin", before, 1);
    const std::size_t first_lines = server_->log().size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finished;
    std::uint64_t in_flight = 0;
    for (const auto& r : first.ranged) {
      if (r.status == 206 && r.body_bytes == length_of(r.range)) {
        for (const auto& range : ranges_of(r.range)) finished.push_back(range);
      } else {
        in_flight += length_of(r.range);
      }
    }
    // Some ranges had come, others were on their way.
    ASSERT_FALSE(finished.empty());
    ASSERT_GT(in_flight, 0u);
    EXPECT_TRUE(first.whole.empty());

    const Json answer = answer_of(*host, file);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
    EXPECT_TRUE(no_part_files_in(game_));
    const auto second = requests_for("/slow/pack.bin", first_lines, 1);
    EXPECT_TRUE(second.whole.empty());
    for (const auto& r : second.ranged) {
      EXPECT_EQ(r.status, 206) << r.range;
      for (const auto& [first_byte, end] : ranges_of(r.range)) {
        for (const auto& [done_first, done_end] : finished) {
          EXPECT_TRUE(end <= done_first || first_byte >= done_end)
              << r.range << " had come whole before: bytes=" << done_first << "-" << done_end - 1;
        }
      }
    }
    // Together no more than one delta, plus what was on its way.
    EXPECT_LE(first.range_bytes + second.range_bytes, pack.changed + 2 * Pack::kChanges * block_size_ + in_flight);
  }
}

// The record gains or loses its map between two runs, the first killed
// with a part on disk: the part of one kind of fetch never spoils the other.
TEST_P(NginxDelta, APartLeftByOneKindOfFetchDoesNotSpoilTheOther) {
  if (!server_) return;
  const Pack pack = make_pack(16, 32768, 65536, 12);
  Json with_map = publish("slow/pack.bin", pack.new_bytes);
  Json without_map = with_map;
  without_map.erase("blocks");
  struct Case {
    std::string name;
    Json first;
    Json second;
  };
  const Case cases[] = {{"a whole fetch's part, then a map", without_map, with_map},
                        {"a delta's part, then no map", with_map, without_map}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(game_ / "pack.bin", pack.old_bytes);
    const std::size_t before = server_->log().size();
    auto host = launch();
    // The whole file comes at full speed unless held back.
    const std::uint64_t limit = c.first.contains("blocks") ? 0 : 100'000;
    EXPECT_EQ(host->call("save_settings", {{"downloadSpeedLimit", limit}})["answer"], true);
    host->start_call("download_client_files", {{"files", Json::array({c.first})}});
    ASSERT_TRUE(poll_until([&] {
      if (!c.first.contains("blocks")) {
        std::error_code ignored;
        return fs::file_size(game_ / "pack.bin.part", ignored) >= 200'000 && !ignored;
      }
      const auto sent = requests_for("/slow/pack.bin", before);
      return std::ranges::any_of(sent.ranged, [](const AccessRecord& r) { return r.status == 206; });
    }));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    host = launch();
    EXPECT_EQ(host->call("save_settings", {{"downloadSpeedLimit", 0}})["answer"], true);
    EXPECT_TRUE(fs::exists(game_ / "pack.bin.part"));

    const Json answer = answer_of(*host, c.second);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.new_bytes);
    EXPECT_TRUE(no_part_files_in(game_));
  }
}

// The server's file is not the manifest's. Replaced while its ranges come,
// If-Range makes nginx send the new file whole; other bytes from the start,
// every range is a 206 and only the rebuilt file's digest shows it. Either
// way nothing is installed and the old copy stays.
TEST_P(NginxDelta, AFileThatIsNotTheManifestsIsNeverInstalled) {
  if (!server_) return;
  const Pack pack = make_pack(16, 32768, 65536, 6);
  const Pack later = make_pack(16, 32768, 65536, 7);
  struct Case {
    std::string name;
    bool replaced_mid_delta;
  };
  const Case cases[] = {{"replaced while the first range streams", true}, {"one byte of a change other", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.replaced_mid_delta ? "slow/pack.bin" : "slow/other/pack.bin";
    const Json file = publish(name, pack.new_bytes);
    if (!c.replaced_mid_delta) {
      std::string other = pack.new_bytes;
      other[pack.inserted_at + 100] ^= 1;
      write_file(www_ / name, other);
    }
    const std::string etag = nginx_etag(www_ / name);
    write_file(game_ / "pack.bin", pack.old_bytes);
    const std::size_t before = server_->log().size();
    auto host = launch();
    const int id = host->start_call("download_client_files", {{"files", Json::array({file})}});
    if (c.replaced_mid_delta) {
      // The part is made once the old copy is scanned; then the first
      // range alone is asked for, and takes a second. The others follow it
      // with its ETag in If-Range. A rename leaves the stream nginx has
      // open alone; later requests see the new file under a new ETag.
      ASSERT_TRUE(poll_until([&] { return fs::exists(game_ / "pack.bin.part"); }));
      std::this_thread::sleep_for(300ms);
      write_file(www_ / (name + ".new"), later.new_bytes);
      fs::rename(www_ / (name + ".new"), www_ / name);
      ASSERT_NE(nginx_etag(www_ / name), etag);
    }

    const Json answer = host->wait_answer(id, 120s)["answer"];
    EXPECT_EQ(answer, Json({{"error", "Ошибка загрузки pack.bin: контрольная сумма не совпадает"}, {"files_done", 0}}));
    EXPECT_TRUE(read_file(game_ / "pack.bin") == pack.old_bytes);
    EXPECT_TRUE(no_part_files_in(game_));
    const auto sent = requests_for("/" + name, before, 2);
    EXPECT_FALSE(sent.ranged.empty());
    for (const auto& r : sent.ranged) {
      if (!r.if_range.empty()) {
        EXPECT_EQ(r.if_range, etag) << r.range;
      }
    }
    const bool refused = std::ranges::any_of(sent.ranged, [](const AccessRecord& r) { return r.status == 200; });
    EXPECT_EQ(refused, c.replaced_mid_delta);
  }
}

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
  switch (info.param) {
    case Route::kLoopback:
      return "Loopback";
    case Route::kTestNetwork:
      return "TestNetwork";
    case Route::kTestNetworkHttp2:
      break;
  }
  return "TestNetworkHttp2";
}

INSTANTIATE_TEST_SUITE_P(Routes, NginxDelta,
                         ::testing::Values(Route::kLoopback, Route::kTestNetwork, Route::kTestNetworkHttp2),
                         route_name);
INSTANTIATE_TEST_SUITE_P(Routes, NginxDeltaOverTheNetwork,
                         ::testing::Values(Route::kTestNetwork, Route::kTestNetworkHttp2), route_name);

}  // namespace
}  // namespace launcher::test
