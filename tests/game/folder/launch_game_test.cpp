// launch_game through the headless host, with scripts as the game so that a
// real process start is observed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/game/folder/recording_program.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using test::HeadlessProcess;
using test::TempDir;

struct LaunchGame : testing::Test {
  TempDir config;
  TempDir game;
  TempDir bin;  // a PATH of the test's own
  std::filesystem::path record = bin / "record.txt";
  std::string path_variable = bin.path().string() + ":/usr/bin:/bin";

  HeadlessProcess start_host() {
    return HeadlessProcess({.config_home = config.path(), .env = {{"PATH", path_variable}}});
  }
  static void set_game_path(HeadlessProcess& host, const std::string& path) {
    ASSERT_EQ(host.call("save_settings", {{"gamePath", path}})["answer"], true);
  }
};

TEST_F(LaunchGame, StartsTheGameDetachedInItsFolder) {
  test::write_recording_program(game / "Emberfall.exe", record, 30);
  auto host = start_host();
  // Stored with a trailing separator: the game still starts, in that folder.
  set_game_path(host, game.path().string() + "/");

  const auto started_at = std::chrono::steady_clock::now();
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"success", true}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started_at, 5s);  // the 30 s game was not waited for

  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->working_folder, game.path().string());
  EXPECT_TRUE(seen->arguments.empty());
  EXPECT_EQ(seen->standard_output, "/dev/null");  // not the launcher's pipe
  EXPECT_EQ(::getsid(seen->pid), seen->pid);      // a session of its own

  // Ending the launcher leaves the game running.
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_TRUE(test::process_alive(seen->pid));
  test::end_process(seen->pid);
}

TEST_F(LaunchGame, FinishedGameLeavesNoZombie) {
  test::write_recording_program(game / "Emberfall.exe", record, 0);
  auto host = start_host();
  set_game_path(host, game.path().string());
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"success", true}}));
  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  // The launcher is still running; the ended game must have been reaped.
  EXPECT_TRUE(test::process_gone(seen->pid, 5s));
}

TEST_F(LaunchGame, WindowsExecutableRunsThroughWine) {
  test::write_file(game / "Emberfall.exe", std::string("MZ\x90\0\3\0\0\0", 8));  // not executable itself
  test::write_recording_program(bin / "wine", record, 30);
  auto host = start_host();
  set_game_path(host, game.path().string());

  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"success", true}}));
  const auto seen = test::wait_for_record(record);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->working_folder, game.path().string());
  EXPECT_EQ(seen->arguments, std::vector<std::string>{(game / "Emberfall.exe").string()});
  test::end_process(seen->pid);
}

TEST_F(LaunchGame, MissingWineIsSaidPlainly) {
  test::write_file(game / "Emberfall.exe", "MZ");
  path_variable = (bin / "empty").string();  // no wine anywhere
  auto host = start_host();
  set_game_path(host, game.path().string());

  const auto answer = host.call("launch_game")["answer"];
  ASSERT_TRUE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["error"],
            "Wine не найден: для запуска программ Windows установите Wine (программа wine должна быть в PATH)");
}

TEST_F(LaunchGame, RelativePathEntriesAreNotSearched) {
  // Found from the launcher's folder, "wine" would be started from the game's.
  test::write_file(game / "Emberfall.exe", "MZ");
  test::write_recording_program(bin / "wine", record, 0);
  path_variable = std::filesystem::relative(bin.path()).string() + "::.";
  ASSERT_FALSE(path_variable.starts_with('/'));
  auto host = start_host();
  set_game_path(host, game.path().string());

  EXPECT_EQ(host.call("launch_game")["answer"]["error"],
            "Wine не найден: для запуска программ Windows установите Wine (программа wine должна быть в PATH)");
  EXPECT_FALSE(test::wait_for_record(record, 500ms));
}

TEST_F(LaunchGame, FailuresAreAnsweredAsErrors) {
  auto host = start_host();
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Путь к игре не указан"}}));

  // A game folder that was deleted after it was chosen.
  set_game_path(host, (game / "gone").string());
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Emberfall.exe не найден"}}));

  // Anything named Emberfall.exe passes the check; starting a folder fails
  // with the system's text.
  std::filesystem::create_directories(game / "Emberfall.exe");
  set_game_path(host, game.path().string());
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Permission denied (os error 13)"}}));

  // A plain file without a program in it.
  std::filesystem::remove(game / "Emberfall.exe");
  test::write_file(game / "Emberfall.exe", "no program here\n");
  std::filesystem::permissions(game / "Emberfall.exe", std::filesystem::perms::owner_all);
  EXPECT_EQ(host.call("launch_game")["answer"], (Json{{"error", "Exec format error (os error 8)"}}));
}

}  // namespace
}  // namespace launcher
