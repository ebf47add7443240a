// The launcher's log and the diagnostics report, through the headless host.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {
namespace {

namespace fs = std::filesystem;

// Runs the launcher as a separate headless process, sends it commands and checks what they leave
// in the log file and in the copied diagnostics report. Two tests share this fixture; the third
// builds its own host, because it has to plant an old log before the process starts. The log is
// read only after the input is closed and the process has exited, while a report has to be asked
// for while it still runs. The paths and the host are built from home, so home must stay the first
// member.
struct Diagnostics : testing::Test {
  TempDir home;
  fs::path game = home / "Game with a private name";
  fs::path log = home / "state" / "EmberfallLauncher" / "logs" / "launcher.log";
  HeadlessProcess host{{.config_home = home.path()}};

  void SetUp() override { fs::create_directories(game); }
};

TEST_F(Diagnostics, EveryCallIsLoggedWithItsOutcomeButNotItsArguments) {
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Путь к игре не указан"}}));
  EXPECT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  EXPECT_TRUE(host.call("save_settings", {{"gamePath", 5}}).contains("refused"));
  host.close_input();
  ASSERT_EQ(host.wait_exit(), 0);

  const std::string text = read_file(log);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Gives the first line that holds the part, or an empty string if none does. An empty result
  // fails both kinds of check below: it equals "" and it ends with no outcome text.
  const auto line_with = [&](std::string_view part) {
    for (const auto& line : lines) {
      if (line.contains(part)) return line;
    }
    return std::string();
  };
  EXPECT_NE(line_with("INFO Emberfall launcher 1.1.1 started on Linux "), "") << text;
  EXPECT_TRUE(line_with(" launch_game ").ends_with(" ms: Путь к игре не указан")) << text;
  EXPECT_NE(line_with(" ERROR launch_game "), "") << text;
  // save_settings ran twice, so the level in the searched text picks the call: INFO finds the
  // accepted one, WARN the one refused for a number as gamePath.
  EXPECT_TRUE(line_with(" INFO save_settings ").ends_with(" ms: ok")) << text;
  EXPECT_NE(line_with(" WARN save_settings "), "") << text;
  EXPECT_NE(line_with(" ms: refused: invalid args `gamePath`"), "") << text;
  // The accepted call carried the game folder's full path, so its name would turn up here if
  // arguments were logged.
  EXPECT_EQ(text.find("private name"), std::string::npos) << text;
}

TEST_F(Diagnostics, TheReportGoesToTheClipboardWithEverySection) {
  ASSERT_EQ(host.call("copy_diagnostics")["answer"]["copied"], true);  // before anything is set
  EXPECT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);
  // a.bin is never created and b.bin is written with its listed 512 bytes but other content, so
  // both need an update: 1536 + 512 gives the 2048 bytes the report must show.
  const Json files = Json::array({{{"path", "Data/a.bin"}, {"sha256", std::string(64, '0')}, {"size", 1536}},
                                  {{"path", "Data/b.bin"}, {"sha256", std::string(64, '0')}, {"size", 512}}});
  write_file(game / "Data" / "b.bin", std::string(512, 'b'));  // present but different
  EXPECT_EQ(
      host.call("check_client_updates", {{"files", files}, {"baseUrl", "https://cdn.test/"}})["answer"]["total_files"],
      2);

  const Json answer = host.call("copy_diagnostics")["answer"];
  ASSERT_EQ(answer["copied"], true) << answer;
  const std::string report = answer["report"];
  const auto has = [&](const std::string& part) { return report.find(part) != std::string::npos; };
  EXPECT_TRUE(report.starts_with("Emberfall launcher 1.1.1\nPlatform: Linux ")) << report;
  EXPECT_TRUE(has("\nLibraries: libcurl ")) << report;
  EXPECT_TRUE(has(", OpenSSL ")) << report;
  EXPECT_TRUE(has("\nGame folder: " + game.string() + "\nFree space there: ")) << report;
  EXPECT_TRUE(has(", quick, 2 files checked, 2 to update (2048 bytes)\n")) << report;
  EXPECT_TRUE(has("\nLast update check: 20")) << report;
  // The log's end, with the calls just made.
  const auto log_part = report.find("\nLog (last 200 lines):\n");
  // The position is where the next search starts, so a match proves the line stands in the log
  // part and not in an earlier section.
  ASSERT_NE(log_part, std::string::npos) << report;
  EXPECT_NE(report.find(" INFO check_client_updates ", log_part), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with(" ms: ok\n")) << report;

  // The first report came before any setting or check.
  std::vector<std::string> copied;
  // Lines from the host that answer no call are kept apart; each copy_diagnostics call adds one
  // with the clipboard text, hence exactly two.
  for (const auto& line : host.other_lines()) {
    if (line.contains("clipboard")) copied.push_back(line["clipboard"]);
  }
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_NE(copied[0].find("\nGame folder: Путь к игре не указан\n"), std::string::npos) << copied[0];
  EXPECT_NE(copied[0].find("\nLast update check: none since the launcher started\n"), std::string::npos);
  EXPECT_EQ(copied[1], report);
}

// A port on 127.0.0.1 where nothing listens: every request is refused, and
// refused again on each retry.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel for a free one; getsockname reads back which it chose, and
  // closing the socket without a listen leaves nothing to accept there.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(DiagnosticsSecrets, FailedTransfersLeaveNoTokenInTheLogNorInTheReport) {
  TempDir home;
  const fs::path game = home / "game";
  const fs::path downloads = home / "downloads";
  const fs::path log = home / "state" / "EmberfallLauncher" / "logs" / "launcher.log";
  fs::create_directories(game);
  fs::create_directories(downloads);
  // What an older launcher wrote: the report must not carry it either.
  write_file(log,
             "2026-12-01T10:00:00.000Z ERROR start_download 12 ms: error sending request for url "
             "(http://old.test/Emberfall-Client.zip?token=OldSecret77)\n");
  const std::string secret = "Qz08f2c4e3f09a";
  const std::string origin = "127.0.0.1:" + std::to_string(closed_port());
  const std::string http = "http://" + origin;
  // Retries wait milliseconds: each download is given up within two seconds.
  HeadlessProcess host{{.config_home = home.path(), .args = {"--retry-unit-ms", "5"}}};
  ASSERT_EQ(host.call("save_settings", {{"gamePath", game.string()}})["answer"], true);

  // Between them the calls carry the secret in a query, in the password before the host and in a
  // fragment, over both http and https.
  const std::pair<std::string, Json> calls[] = {
      {"update_addon", {{"url", http + "/Cinderpass.zip?token=" + secret}, {"folder", "Cinderpass"}}},
      {"start_download",
       {{"url", "http://player:" + secret + "@" + origin + "/Emberfall-Client.zip?token=" + secret},
        {"destDir", downloads.string()}}},
      {"download_client_files",
       {{"files", Json::array({{{"path", "Data/a.bin"}, {"url", http + "/Data/a.bin#" + secret}, {"size", 4}}})}}},
      {"download_launcher_update", {{"url", "https://" + origin + "/Emberfall-Setup.exe?token=" + secret}}},
  };
  for (const auto& [name, args] : calls) {
    const Json answer = host.call(name, args)["answer"];
    // The player's own text keeps the URL whole.
    EXPECT_TRUE(answer.dump().contains(secret)) << name << ": " << answer;
  }
  const std::string report = host.call("copy_diagnostics")["answer"]["report"];
  host.close_input();
  ASSERT_EQ(host.wait_exit(), 0);

  const std::string text = read_file(log);
  EXPECT_FALSE(text.contains(secret)) << text;
  EXPECT_FALSE(report.contains(secret)) << report;
  EXPECT_FALSE(report.contains("OldSecret77")) << report;
  // What failed is still told: each URL by its scheme, host, port and path.
  const std::string told_parts[] = {"ERROR update_addon ",
                                    "for url (" + http + "/Cinderpass.zip)",
                                    "retry 1 of Cinderpass in ",
                                    "retry 1 of Data/a.bin in ",
                                    "retry 1 of Emberfall-Client.zip in ",
                                    "for url (" + http + "/Emberfall-Client.zip)",
                                    "for url (" + http + "/Data/a.bin)",
                                    "for url (https://" + origin + "/Emberfall-Setup.exe)"};
  for (const auto& told : told_parts) {
    EXPECT_TRUE(text.contains(told)) << told << "\n" << text;
    EXPECT_TRUE(report.contains(told)) << told << "\n" << report;
  }
  // The older line is still quoted, with its URL cut before the question mark, so the cleaning
  // also covers text read back from the file, not just lines as they are logged.
  EXPECT_TRUE(report.contains("(http://old.test/Emberfall-Client.zip)")) << report;
}

}  // namespace
}  // namespace launcher::test
