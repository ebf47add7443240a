// download_launcher_update through the headless host against HTTPS servers
// of the test's own (a throwaway CA), with a script as the installer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "tests/game/folder/recording_program.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/webapi/loopback_servers.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeadlessProcess;
using test::TempDir;

struct SelfUpdate : testing::Test {
  TempDir config;
  TempDir temporary;  // the user's temporary folder for the launcher
  TempDir work;       // certificates, the installer's record
  test::TestCertificates certificates{work.path()};
  test::HttpServer server{certificates};
  fs::path installer = temporary / "Emberfall-Setup.exe";
  fs::path record = work / "record.txt";
  std::string installer_script;

  void SetUp() override {
    test::write_recording_program(work / "setup.sh", record, 30);
    installer_script = test::read_file(work / "setup.sh");
    server.routes().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(installer_script, "application/octet-stream");
    });
    server.routes().Get("/not-a-program", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("plain text, no program", "application/octet-stream");
    });
    server.routes().Get("/breaks-off", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(100000, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("#!/bin/sh\n", 10);
                                      return false;  // the connection closes mid-body
                                    });
    });
    // A 206 to a request sent without Range is never the whole installer.
    server.routes().Get("/partial", [](const httplib::Request&, httplib::Response& response) {
      response.status = 206;
      response.set_header("Content-Range", "bytes 0-21/100000");
      response.set_content("plain text, no program", "application/octet-stream");
    });
    server.start();
  }

  HeadlessProcess start_host() {
    return HeadlessProcess({.config_home = config.path(),
                            .args = {"--ca-file", certificates.ca_file.string()},
                            .env = {{"TMPDIR", temporary.path().string()}}});
  }
  std::vector<std::string> temporary_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary.path())) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(SelfUpdate, StartsTheInstallerAndEndsTheLauncher) {
  auto host = start_host();
  const auto called_at = std::chrono::steady_clock::now();
  host.start_call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}});
  EXPECT_EQ(host.wait_exit(20s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - called_at, 500ms);
  EXPECT_FALSE(host.read_line(100ms).has_value());  // no answer was sent

  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(test::process_alive(seen->pid));  // outlives the launcher
  EXPECT_TRUE(seen->arguments.empty());
  EXPECT_EQ(seen->working_folder, fs::current_path().string());  // the launcher's own
  test::end_process(seen->pid);

  EXPECT_EQ(test::read_file(installer), installer_script);
  struct stat info {};
  ASSERT_EQ(::stat(installer.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"Emberfall-Setup.exe"});
}

TEST_F(SelfUpdate, FailuresLeaveNoFileAndTheLauncherRunning) {
  test::HttpServer plain;
  plain.routes().Get("/setup.exe", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("#!/bin/sh\n", "application/octet-stream");
  });
  plain.start();
  auto host = start_host();
  const auto answer = [&](const std::string& url) {
    return host.call("download_launcher_update", {{"url", url}})["answer"];
  };

  const Json refused{{"error", "Обновление загружается только по защищённой ссылке (https://)"}};
  EXPECT_EQ(answer(plain.origin() + "/setup.exe"), refused);
  EXPECT_EQ(answer("/setup.exe"), refused);
  EXPECT_EQ(answer("file:///bin/sh"), refused);
  EXPECT_EQ(answer(server.origin() + "/missing"), (Json{{"error", "Server returned 404 Not Found"}}));

  const auto broken = answer(server.origin() + "/breaks-off");
  ASSERT_TRUE(broken.contains("error")) << broken;
  EXPECT_TRUE(broken["error"].get<std::string>().starts_with("Read failed: ")) << broken;

  // Nothing listens there.
  const auto unreachable = answer("https://127.0.0.1:1/setup.exe");
  ASSERT_TRUE(unreachable.contains("error")) << unreachable;
  EXPECT_TRUE(unreachable["error"].get<std::string>().starts_with("Download failed: ")) << unreachable;

  EXPECT_EQ(answer(server.origin() + "/partial"), (Json{{"error", "Server returned 206 Partial Content"}}));

  EXPECT_TRUE(temporary_files().empty());

  // Written whole, but no program: the launcher stays.
  EXPECT_EQ(answer(server.origin() + "/not-a-program"),
            (Json{{"error", "Не удалось запустить установщик: Exec format error (os error 8)"}}));
  EXPECT_EQ(test::read_file(installer), "plain text, no program");
  EXPECT_EQ(host.call("get_launcher_version")["answer"], "1.1.1");
}

TEST_F(SelfUpdate, UnwritableTargetIsAWriteFailure) {
  fs::create_directories(installer / "in-the-way");
  auto host = start_host();
  EXPECT_EQ(host.call("download_launcher_update", {{"url", server.origin() + "/setup.exe"}})["answer"],
            (Json{{"error", "Write failed: Is a directory (os error 21)"}}));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{"Emberfall-Setup.exe"});  // only the folder in the way
  EXPECT_TRUE(fs::is_directory(installer / "in-the-way"));
}

}  // namespace
}  // namespace launcher
