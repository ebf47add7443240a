// download_client_files and pause_download through the headless host.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/download/content_server.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class ClientDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game);
    EXPECT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  }
  Json file(const std::string& path, const std::string& url_path, std::uint64_t size) {
    return Json{{"path", path}, {"url", server.url(url_path)}, {"size", size}};
  }
  // Waits until a new progress event shows the download under way.
  void wait_for_progress(const char* event) {
    const std::size_t seen = host.events(event).size();
    // A quick call collects the lines that came before its answer.
    for (int i = 0; i < 300 && host.events(event).size() == seen; ++i) {
      host.call("get_launcher_version");
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(host.events(event).size(), seen);
  }

  TempDir home;
  fs::path game = home.path() / "Game Folder";
  ContentServer server;
  // Retries wait milliseconds: a file the network keeps failing gives up within two seconds.
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "5"}}};
};

TEST_F(ClientDownload, EmptyListCompletesAtOnce) {
  EXPECT_EQ(host.call("download_client_files", {{"files", Json::array()}})["answer"],
            Json::parse(R"({"success":true,"files_done":0,"bytes":0})"));
  const auto complete = host.events("client-update-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["files"], 0);
  EXPECT_EQ(complete[0]["bytes"], 0);
}

TEST_F(ClientDownload, WritesEveryFileAndReportsProgressBeyondTheAnnouncedSize) {
  server.put("a", pattern(500'000, 1));
  server.put("b", "");
  server.put("c", pattern(1000, 3));
  write_file(game / "Data" / "c.txt", pattern(5000, 9));  // longer than the new content
  // Pause before the call has no effect: the command clears it.
  EXPECT_EQ(host.call("pause_download")["answer"], Json::parse(R"({"paused":true})"));

  const Json files = {file("Data\\sub\\a.bin", "/ok/a", 100'000), file("b.bin", "/fast/b", 0),
                      file("Data/c.txt", "/fast/c", 1000)};
  const Json answer = host.call("download_client_files", {{"files", files}})["answer"];
  EXPECT_EQ(answer, Json::parse(R"({"success":true,"files_done":3,"bytes":501000})"));
  EXPECT_EQ(read_file(game / "Data" / "sub" / "a.bin"), pattern(500'000, 1));
  EXPECT_EQ(read_file(game / "b.bin"), "");
  EXPECT_EQ(read_file(game / "Data" / "c.txt"), pattern(1000, 3));

  const auto progress = host.events("client-update-progress");
  ASSERT_FALSE(progress.empty());  // file a streams for about 0.6 s
  std::vector<std::string> keys;
  for (const auto& [key, value] : progress.back().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_index", "total_files", "current_file", "downloaded_bytes",
                                            "total_bytes", "speed", "percent", "eta_seconds"}));
  // The small files ran beside the big one: the last begun is the last listed.
  EXPECT_EQ(progress.back()["current_file"], "Data/c.txt");
  EXPECT_EQ(progress.back()["file_index"], 3);
  EXPECT_EQ(progress.back()["total_bytes"], 101'000);
  EXPECT_GT(progress.back()["percent"].get<double>(), 100.0);
  EXPECT_GT(progress.back()["speed"].get<double>(), 0.0);
  const auto complete = host.events("client-update-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]["files"], 3);
  EXPECT_EQ(complete[0]["bytes"], 501'000);
}

TEST_F(ClientDownload, ProgressCountsFromTheResponseHead) {
  // The body comes in one piece 600 ms after the head: that wait belongs to
  // the file's first interval, so the piece is reported. Half the wait is
  // allowed for a loaded machine taking the head late; an interval that
  // started at the body would give thousands of times the bound.
  server.put("small", pattern(1000, 4));
  const Json files = Json::array({file("small.bin", "/gap/small", 1000)});
  EXPECT_EQ(host.call("download_client_files", {{"files", files}})["answer"]["success"], true);
  const auto progress = host.events("client-update-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["downloaded_bytes"], 1000);
  EXPECT_EQ(progress[0]["percent"], 100.0);
  EXPECT_GT(progress[0]["speed"].get<double>(), 0.0);
  EXPECT_LE(progress[0]["speed"].get<double>(), 1000 / 0.3);
}

TEST_F(ClientDownload, AFailedFileEndsTheCallAndLeavesItsDestinationAlone) {
  server.put("one", "1");
  server.put("two", pattern(300'000));
  write_file(game / "c" / "third.bin", "old content");
  fs::create_directories(game / "folder.bin");
  struct Case {
    std::string path;
    std::string url_path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"c/third.bin", "/404/x", "Ошибка загрузки c/third.bin: HTTP 404 Not Found"},
      {"c/third.bin", "/206-whole/two", "Ошибка загрузки c/third.bin: сервер прислал не ту часть файла"},
      // Broken off again and again with nothing to resume from, until the retries give up.
      {"c/third.bin", "/break/two", "Ошибка загрузки c/third.bin: request or response body error"},
      {"folder.bin", "/fast/two", "Ошибка загрузки folder.bin: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    fs::remove(game / "one.bin");
    fs::remove(game / "two.bin");
    fs::remove(game / "four.bin");
    const Json files = {file("one.bin", "/fast/one", 1), file("two.bin", "/fast/one", 1),
                        file(c.path, c.url_path, 300'000), file("four.bin", "/fast/one", 1)};
    const Json answer = host.call("download_client_files", {{"files", files}})["answer"];
    // The others run beside the failing file: files_done counts those that finished.
    int finished = 0;
    for (const char* name : {"one.bin", "two.bin", "four.bin"}) finished += fs::exists(game / name) ? 1 : 0;
    EXPECT_EQ(answer, Json({{"error", c.error}, {"files_done", finished}})) << c.url_path;
    // The game file is replaced only by a whole download.
    EXPECT_EQ(read_file(game / "c" / "third.bin"), "old content") << c.url_path;
  }
  EXPECT_TRUE(fs::is_directory(game / "folder.bin"));
  EXPECT_TRUE(host.events("client-update-complete").empty());
}

TEST_F(ClientDownload, AFolderWhereAGameFileBelongsFailsBeforeAnyRequest) {
  server.put("big", pattern(2'000'000));
  const fs::path elsewhere = home.path() / "other disk";
  fs::create_directories(elsewhere / "folder");
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // puts something where the file belongs
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& at) { fs::create_directories(at / "inner"); }},
      {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere / "folder", at); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(game / "Data");
    fs::create_directories(game / "Data");
    c.make(game / "Data" / "x.bin");
    const std::size_t before = server.request_heads().size();
    const Json answer =
        host.call("download_client_files", {{"files", Json::array({file("Data/x.bin", "/ok/big", 2'000'000)})}});
    EXPECT_EQ(answer["answer"],
              Json({{"error", "Ошибка загрузки Data/x.bin: Is a directory (os error 21)"}, {"files_done", 0}}))
        << c.what;
    EXPECT_EQ(server.request_heads().size(), before) << c.what;
    // Nothing was written beside it, here or where the link leads.
    EXPECT_EQ(names_in(game / "Data"), std::vector<std::string>{"x.bin"}) << c.what;
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"folder"}) << c.what;
  }
}

// A link the player made is written through only when it leads somewhere: a
// dangling one (a disk not mounted) must not get a file at its target.
TEST_F(ClientDownload, LinksAtAFileNameAreWrittenThroughOnlyWhenTheyLeadSomewhere) {
  server.put("new", "new content");
  const fs::path elsewhere = home.path() / "other disk";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "kept.bin", "old content");
  struct Case {
    std::string target;  // in the other disk's folder
    Json answer;
    std::string target_content;  // empty: no file there
  };
  const std::vector<Case> cases = {
      {"kept.bin", Json::parse(R"({"success":true,"files_done":1,"bytes":11})"), "new content"},
      {"missing.bin",
       Json({{"error", "Ошибка загрузки Data/linked.bin: No such file or directory (os error 2)"}, {"files_done", 0}}),
       ""},
  };
  for (const auto& c : cases) {
    fs::remove(game / "Data" / "linked.bin");
    fs::create_directories(game / "Data");
    fs::create_symlink(elsewhere / c.target, game / "Data" / "linked.bin");
    const Json answer = host.call("download_client_files",
                                  {{"files", Json::array({file("Data/linked.bin", "/fast/new", 11)})}})["answer"];
    EXPECT_EQ(answer, c.answer) << c.target;
    EXPECT_TRUE(fs::is_symlink(game / "Data" / "linked.bin")) << c.target;
    if (c.target_content.empty()) {
      EXPECT_FALSE(fs::exists(elsewhere / c.target)) << c.target;
    } else {
      EXPECT_EQ(read_file(elsewhere / c.target), c.target_content) << c.target;
    }
  }
}

TEST_F(ClientDownload, PathsThatLeaveTheGameFolderAreRefusedBeforeAnyRequest) {
  for (const std::string path :
       {"../outside.bin", "/etc/outside.bin", "C:\\outside.bin", "Data\\..\\..\\outside.bin", "\\\\server\\share\\x"}) {
    const Json answer =
        host.call("download_client_files", {{"files", Json::array({file(path, "/fast/x", 1)})}})["answer"];
    EXPECT_EQ(answer, Json({{"error", "Ошибка загрузки " + path + ": путь файла ведёт за пределы папки игры"},
                            {"files_done", 0}}))
        << path;
  }
  EXPECT_TRUE(server.request_heads().empty());
  EXPECT_FALSE(fs::exists(home.path() / "outside.bin"));
}

TEST_F(ClientDownload, PauseWhileFilesStreamLeavesThemToResume) {
  server.put("big", pattern(2'000'000));
  write_file(game / "first.bin", "working old file");
  const Json files = {file("first.bin", "/ok/big", 2'000'000), file("second.bin", "/ok/big", 2'000'000)};
  const int id = host.start_call("download_client_files", {{"files", files}});
  wait_for_progress("client-update-progress");
  host.call("pause_download");
  const Json answer = host.wait_answer(id)["answer"];
  // Both were under way: neither is done, both are still to fetch.
  EXPECT_EQ(answer, Json({{"paused", true}, {"files_done", 0}, {"remaining_files", files}}));
  EXPECT_EQ(read_file(game / "first.bin"), "working old file");
  EXPECT_FALSE(fs::exists(game / "second.bin"));
  const auto written = fs::file_size(game / "first.bin.part");
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 2'000'000u);
  EXPECT_TRUE(host.events("client-update-complete").empty());

  EXPECT_EQ(host.call("download_client_files", {{"files", answer["remaining_files"]}})["answer"]["success"], true);
  EXPECT_EQ(read_file(game / "first.bin"), pattern(2'000'000));
  EXPECT_EQ(read_file(game / "second.bin"), pattern(2'000'000));
  EXPECT_FALSE(fs::exists(game / "first.bin.part"));
}

TEST_F(ClientDownload, PauseBeforeAFileBeginsLeavesItUntouched) {
  server.put("one", "1");
  server.put("empty", "");
  // The first head is held back for 600 ms, and the others wait for it to
  // learn how many may run at once.
  const Json files = {file("empty.bin", "/late/empty", 0), file("one.bin", "/fast/one", 1),
                      file("three.bin", "/fast/one", 1)};
  const int id = host.start_call("download_client_files", {{"files", files}});
  std::this_thread::sleep_for(200ms);
  host.call("pause_download");
  const Json answer = host.wait_answer(id)["answer"];
  EXPECT_EQ(answer, Json({{"paused", true}, {"files_done", 1}, {"remaining_files", {files[1], files[2]}}}));
  EXPECT_TRUE(fs::exists(game / "empty.bin"));
  EXPECT_FALSE(fs::exists(game / "one.bin"));
  EXPECT_FALSE(fs::exists(game / "three.bin"));
  EXPECT_EQ(server.request_heads().size(), 1u);
}

TEST_F(ClientDownload, ASecondDownloadIntoTheSameFolderIsRefused) {
  server.put("big", pattern(2'000'000));
  // The body follows its head 600 ms later: until then the first download
  // holds the folder and has not yet looked at the pause.
  const int first = host.start_call("download_client_files", {{"files", Json::array({file("a", "/gap/big", 1)})}});
  for (int i = 0; i < 300 && server.request_heads().empty(); ++i) std::this_thread::sleep_for(10ms);
  host.call("pause_download");
  EXPECT_EQ(host.call("download_client_files", {{"files", Json::array()}})["answer"],
            Json({{"error", "Загрузка файлов в папку игры уже идёт"}, {"files_done", 0}}));
  // The refused call left the player's pause standing.
  EXPECT_EQ(host.wait_answer(first)["answer"]["paused"], true);
  // Once the first has ended the folder is free again.
  EXPECT_EQ(host.call("download_client_files", {{"files", Json::array()}})["answer"]["success"], true);
}

TEST_F(ClientDownload, TheSpeedLimitHoldsAndAChangeAppliesFromTheNextPiece) {
  constexpr std::uint64_t kLimit = 200'000;
  server.put("big", pattern(3'000'000));
  host.call("save_settings", {{"downloadSpeedLimit", kLimit}});
  const auto start = std::chrono::steady_clock::now();
  const int id = host.start_call("download_client_files", {{"files", Json::array({file("a", "/fast/big", 1)})}});
  // Two seconds under the limit: far from the 3 MB a loopback server sends at once.
  std::this_thread::sleep_for(2s);
  host.call("get_launcher_version");
  const auto progress = host.events("client-update-progress");
  ASSERT_FALSE(progress.empty());
  const double at_two_seconds = progress.back()["downloaded_bytes"].get<double>();
  EXPECT_LE(at_two_seconds, 3.0 * kLimit);
  EXPECT_GE(at_two_seconds, 0.5 * kLimit);

  host.call("save_settings", {{"downloadSpeedLimit", 0}});
  const Json answer = host.wait_answer(id, 10s)["answer"];
  EXPECT_EQ(answer["success"], true);
  // Unlimited, the remaining 2.5 MB take far less than the 12 s the old limit needs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  EXPECT_EQ(fs::file_size(game / "a"), 3'000'000u);
}

}  // namespace
}  // namespace launcher::test
