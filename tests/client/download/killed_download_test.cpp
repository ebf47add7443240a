// A download killed at each step that puts a whole file in place: once the
// game file is whole nothing may stand beside it, since the next check finds
// nothing to fetch and no download comes back to tidy it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "launcher/platform/fault_injection.h"
#include "tests/client/download/content_server.h"
#include "tests/platform/command_fixture.h"

namespace launcher::test {
namespace {

namespace fs = std::filesystem;
using platform::FileOperation;
using platform::InjectedFault;

// Big enough for a resume note; served with a validator, so one is written.
constexpr std::size_t kSize = 400'000;

struct KillPoint {
  const char* what;
  FileOperation operation;
  const char* pattern;  // below the game folder
};

// The download in a child process, killed where the point says; true when
// it was killed there.
bool download_killed_at(const KillPoint& point, const fs::path& game) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Threads exist only from here on: the child starts its own.
    ContentServer server;
    server.put("f", pattern(kSize, 3));
    InProcessCommands commands;
    commands.call("save_settings", {{"gamePath", game.string()}});
    auto armed = InjectedFault::kill_at(point.operation, game.string() + "/" + point.pattern);
    commands.call("download_client_files",
                  {{"files", Json::array({{{"path", "f.bin"}, {"url", server.url("/tagged/f")}, {"size", kSize}}})}});
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(KilledDownload, NothingIsLeftBesideAGameFileOnceItIsWhole) {
  // Made before any fork, so the children's settings and temporary files
  // land in folders this process removes.
  process_config_home();
  launcher_temporary_folder();
  const KillPoint points[] = {
      {"part synced", FileOperation::sync, "f.bin.part"},
      {"note removed", FileOperation::remove, "f.bin.part.meta"},
      {"part renamed", FileOperation::rename, "f.bin"},
  };
  // Every child is forked while this process has no thread of its own yet.
  std::vector<std::unique_ptr<TempDir>> games;
  for (const auto& point : points) {
    SCOPED_TRACE(point.what);
    const fs::path game = *games.emplace_back(std::make_unique<TempDir>()) / "Game";
    fs::create_directories(game);
    write_file(game / "f.bin", "working old file");
    ASSERT_TRUE(download_killed_at(point, game));
    if (read_file(game / "f.bin") == pattern(kSize, 3)) {
      EXPECT_EQ(entries_containing(game, "f.bin"), std::vector<std::string>{"f.bin"});
    } else {
      EXPECT_EQ(read_file(game / "f.bin"), "working old file");
    }
  }

  // The next download leaves the whole file alone in the folder.
  ContentServer server;
  server.put("f", pattern(kSize, 3));
  InProcessCommands commands;
  for (std::size_t i = 0; i < games.size(); ++i) {
    SCOPED_TRACE(points[i].what);
    const fs::path game = *games[i] / "Game";
    commands.call("save_settings", {{"gamePath", game.string()}});
    const Json answer = commands.call(
        "download_client_files",
        {{"files", Json::array({{{"path", "f.bin"}, {"url", server.url("/tagged/f")}, {"size", kSize}}})}});
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_TRUE(read_file(game / "f.bin") == pattern(kSize, 3));
    EXPECT_EQ(entries_containing(game, "f.bin"), std::vector<std::string>{"f.bin"});
  }
}

}  // namespace
}  // namespace launcher::test
