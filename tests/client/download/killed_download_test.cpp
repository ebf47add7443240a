// A download killed at each step that puts a whole file in place: once the
// game file is whole nothing may stand beside it, since the next check finds
// nothing to fetch and no download comes back to tidy it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "launcher/delta/block_map.h"
#include "launcher/delta/make_block_map.h"
#include "launcher/platform/fault_injection.h"
#include "launcher/platform/file_digest.h"
#include "tests/client/download/content_server.h"
#include "tests/client/download/delta_server.h"
#include "tests/delta/delta_fixture.h"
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

// A file rebuilt from its older copy, killed as its part goes in place.
struct Rebuild {
  std::string old_bytes = delta::test::random_bytes(kSize * 4, 1);
  std::string new_bytes;
  std::string map;
  explicit Rebuild(const fs::path& folder) {
    new_bytes = old_bytes.substr(0, kSize) + delta::test::random_bytes(50'000, 2) + old_bytes.substr(kSize * 2);
    write_file(folder / "new", new_bytes);
    map = *delta::make_block_map(folder / "new");
  }
  Json files(const DeltaServer& server) const {
    const auto parsed = delta::parse_block_map(map);
    return Json::array(
        {{{"path", "f.bin"},
          {"url", server.url("/ranges/f")},
          {"size", new_bytes.size()},
          {"sha256", delta::digest_to_hex(parsed->file_sha256)},
          {"blocks", {{"url", server.url("/ranges/f.map")}, {"size", map.size()}, {"sha256", map_sha}}}}});
  }
  std::string map_sha;
};

TEST(KilledDownload, ARebuildKilledAsItsPartGoesInPlaceFetchesNoRangeAgain) {
  process_config_home();
  launcher_temporary_folder();
  const KillPoint points[] = {
      {"part synced", FileOperation::sync, "f.bin.part"},
      {"part renamed", FileOperation::rename, "f.bin"},
  };
  TempDir work;
  Rebuild rebuild(work.path());
  write_file(work.path() / "map", rebuild.map);
  rebuild.map_sha = *platform::sha256_of_file(work.path() / "map");
  std::vector<std::unique_ptr<TempDir>> games;
  for (const auto& point : points) {
    SCOPED_TRACE(point.what);
    const fs::path game = *games.emplace_back(std::make_unique<TempDir>()) / "Game";
    fs::create_directories(game);
    write_file(game / "f.bin", rebuild.old_bytes);
    const pid_t child = ::fork();
    if (child == 0) {
      DeltaServer server;
      server.put("f", rebuild.new_bytes);
      server.put("f.map", rebuild.map);
      InProcessCommands commands;
      commands.call("save_settings", {{"gamePath", game.string()}});
      auto armed = InjectedFault::kill_at(point.operation, game.string() + "/" + point.pattern);
      commands.call("download_client_files", {{"files", rebuild.files(server)}});
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (read_file(game / "f.bin") == rebuild.new_bytes) {
      EXPECT_EQ(entries_containing(game, "f.bin"), std::vector<std::string>{"f.bin"});
    } else {
      EXPECT_TRUE(read_file(game / "f.bin") == rebuild.old_bytes);
      auto entries = entries_containing(game, "f.bin");
      std::ranges::sort(entries);
      EXPECT_EQ(entries, (std::vector<std::string>{"f.bin", "f.bin.part"}));
    }
  }

  // The next download finds every block in the part or the file: it asks
  // for the map and nothing else.
  InProcessCommands commands;
  for (std::size_t i = 0; i < games.size(); ++i) {
    SCOPED_TRACE(points[i].what);
    const fs::path game = *games[i] / "Game";
    DeltaServer server;
    server.put("f", rebuild.new_bytes);
    server.put("f.map", rebuild.map);
    commands.call("save_settings", {{"gamePath", game.string()}});
    const Json answer = commands.call("download_client_files", {{"files", rebuild.files(server)}});
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["bytes"], rebuild.map.size());
    EXPECT_TRUE(read_file(game / "f.bin") == rebuild.new_bytes);
    EXPECT_EQ(entries_containing(game, "f.bin"), std::vector<std::string>{"f.bin"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/ranges/f.map");
  }
}

}  // namespace
}  // namespace launcher::test
