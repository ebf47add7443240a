// How many files of one download run side by side over HTTP/1.1, whatever
// the first file does: its head late, its body late, it finishing at once,
// or it being whole already. The server holds its answers until as many
// requests are open as may be, so a download that runs fewer files at once
// is caught without timing it, and one that runs more is seen.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/download/content_server.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kSideBySide = 6;  // HTTP/1.1 connections to one host
constexpr std::size_t kFileSize = 1000;

// GET /MODE/N answers file N; MODE says what the first request meets:
//   late-head  its head 600 ms late
//   late-body  its head at once, its body 600 ms later
//   quick      an answer at once
//   whole      416 "bytes */SIZE" to its Range (the file is whole already)
// Every 200 but the first waits until kSideBySide requests are open (fewer
// near the end of the list); after 5 s without that the server gives up
// holding any answer, which the test then reports.
class SideBySideServer {
 public:
  explicit SideBySideServer(std::size_t files)
      : files_(files),
        server_([this](int fd, const std::string& head, RawServer& server) { return answer(fd, head, server); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  std::size_t requests() const { return server_.request_heads().size(); }
  std::size_t most_open() {
    std::lock_guard lock(mutex_);
    return most_open_;
  }
  bool gave_up() {
    std::lock_guard lock(mutex_);
    return gave_up_;
  }

 private:
  bool answer(int fd, const std::string& head, RawServer& server) {
    const auto start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    const std::string mode = path.substr(1, path.find('/', 1) - 1);
    const std::string body = pattern(kFileSize, static_cast<unsigned>(std::stoul(path.substr(path.rfind('/') + 1))));
    const bool ranged = !header_value(head, "range").empty();
    {
      std::unique_lock lock(mutex_);
      ++open_;
      most_open_ = std::max(most_open_, open_);
      changed_.notify_all();
      // The first 200 tells the download how many may run: it is not held.
      const bool held = !ranged && std::exchange(head_promised_, true);
      if (held && !changed_.wait_for(lock, 5s, [&] {
            return gave_up_ || server.stopping() || open_ >= std::min(kSideBySide, files_ - answered_);
          })) {
        gave_up_ = true;
        changed_.notify_all();
      }
    }
    const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    bool sent = true;
    if (ranged) {
      sent =
          RawServer::send_all(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                                      std::to_string(body.size()) + "\r\n\r\n");
    } else if (mode == "late-head") {
      sent = server.pause_for(600ms) && RawServer::send_all(fd, ok_head + body);
    } else if (mode == "late-body") {
      sent = RawServer::send_all(fd, ok_head) && server.pause_for(600ms) && RawServer::send_all(fd, body);
    } else {
      sent = RawServer::send_all(fd, ok_head + body);
    }
    std::lock_guard lock(mutex_);
    --open_;
    ++answered_;
    changed_.notify_all();
    return sent;
  }

  const std::size_t files_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_ = 0;        // requests read and not yet answered whole
  bool head_promised_ = false;  // a 200 is on its way
  std::size_t answered_ = 0;
  std::size_t most_open_ = 0;
  bool gave_up_ = false;
  RawServer server_;  // last: its threads end before the state they use
};

TEST(ParallelDownload, SixFilesRunAtOnceOverHttp1WhateverTheFirstFileDoes) {
  TempDir home;
  const fs::path game = home.path() / "Game";
  fs::create_directories(game);
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "5"}}};
  ASSERT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  constexpr std::size_t kFiles = 20;
  for (const std::string first : {"late-head", "late-body", "quick", "whole"}) {
    SCOPED_TRACE(first);
    fs::remove_all(game);
    fs::create_directories(game);
    SideBySideServer server(kFiles);
    Json files = Json::array();
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string mode = i == 0 ? first : "plain";
      files.push_back({{"path", std::to_string(i) + ".bin"},
                       {"url", server.url("/" + mode + "/" + std::to_string(i))},
                       {"size", kFileSize}});
    }
    if (first == "whole") {
      // What a download killed after the last byte leaves: a whole part and its note.
      write_file(game / "0.bin.part", pattern(kFileSize, 0));
      write_file(game / "0.bin.part.meta", files[0]["url"].get<std::string>() + "\n\"v1\"\n");
    }
    EXPECT_EQ(host.call("download_client_files", {{"files", files}})["answer"]["files_done"], kFiles);
    EXPECT_EQ(server.requests(), kFiles);
    EXPECT_FALSE(server.gave_up());
    EXPECT_EQ(server.most_open(), kSideBySide);
    for (std::size_t i = 0; i < kFiles; ++i) {
      EXPECT_EQ(read_file(game / (std::to_string(i) + ".bin")), pattern(kFileSize, static_cast<unsigned>(i))) << i;
    }
  }
}

}  // namespace
}  // namespace launcher::test
