// select_game_folder and select_download_folder: through the headless host
// (picker answers queued before the call, or given while it waits), and the
// awaitable picker against hosts that answer in unusual ways.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "launcher/app/folder_picker.h"
#include "launcher/app/runtime.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using test::HeadlessProcess;
using test::TempDir;

struct SelectFolder : testing::Test {
  TempDir config;
  TempDir folders;
  std::filesystem::path settings_file = config / "EmberfallLauncher" / "settings.json";
  HeadlessProcess host{{.config_home = config.path()}};

  std::string game_path() { return host.call("get_settings")["answer"]["game_path"]; }
};

TEST_F(SelectFolder, CancelledDialogsAnswerNull) {
  host.send(Json{{"pick", nullptr}});
  EXPECT_EQ(host.call("select_game_folder")["answer"], nullptr);
  const int id = host.start_call("select_download_folder");
  host.send(Json{{"pick", nullptr}});  // while the call waits
  EXPECT_EQ(host.wait_answer(id)["answer"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(settings_file));
}

TEST_F(SelectFolder, GameFolderNeedsEmberfallExeDirectlyInside) {
  const auto only_deeper = folders / "deeper";
  test::write_file(only_deeper / "bin" / "Emberfall.exe", "MZ");
  host.send(Json{{"pick", only_deeper.string()}});
  EXPECT_EQ(host.call("select_game_folder")["answer"], (Json{{"error", "Emberfall.exe не найден в этой папке"}}));
  EXPECT_FALSE(std::filesystem::exists(settings_file));

  // A folder of that name counts like the file; the path is kept as
  // picked, trailing separator included.
  const auto with_folder = folders / "Игра";
  std::filesystem::create_directories(with_folder / "Emberfall.exe");
  const std::string picked = with_folder.string() + "/";
  const int id = host.start_call("select_game_folder");
  host.send(Json{{"pick", picked}});
  EXPECT_EQ(host.wait_answer(id)["answer"], (Json{{"path", picked}}));
  EXPECT_EQ(game_path(), picked);
}

TEST_F(SelectFolder, AcceptedGameFolderKeepsOtherSettings) {
  ASSERT_EQ(host.call("save_settings", {{"downloadSpeedLimit", 1000}, {"skipBrowserConfirm", true}})["answer"], true);
  test::write_file(folders / "Emberfall.exe", "MZ");
  for (int round = 0; round < 2; ++round) {  // choosing the same folder again answers the same
    host.send(Json{{"pick", folders.path().string()}});
    EXPECT_EQ(host.call("select_game_folder")["answer"], (Json{{"path", folders.path().string()}}));
  }
  const auto settings = host.call("get_settings")["answer"];
  EXPECT_EQ(settings["game_path"], folders.path().string());
  EXPECT_EQ(settings["download_speed_limit"], 1000);
  EXPECT_EQ(settings["skip_browser_confirm"], true);
}

TEST_F(SelectFolder, DownloadFolderIsOnlyReported) {
  ASSERT_EQ(host.call("save_settings", {{"gamePath", "/games/old"}})["answer"], true);
  test::write_file(folders / "Emberfall.exe", "MZ");  // a client there changes nothing
  host.send(Json{{"pick", folders.path().string()}});
  EXPECT_EQ(host.call("select_download_folder")["answer"], Json(folders.path().string()));
  host.send(Json{{"pick", "/nowhere/at all"}});
  EXPECT_EQ(host.call("select_download_folder")["answer"], Json("/nowhere/at all"));
  EXPECT_EQ(game_path(), "/games/old");
}

// The awaitable picker resumes its coroutine exactly once, on the runtime,
// however the host answers.
struct PickerHosts : testing::Test {
  Runtime runtime{{.workers = 1, .blocking_threads = 1}};

  std::optional<std::string> pick_with(Host host) {
    auto answer = asio::co_spawn(
        runtime.io(),
        [&host]() -> asio::awaitable<std::optional<std::string>> {
          co_return co_await async_pick_folder(host, "title", asio::use_awaitable);
        },
        asio::use_future);
    return answer.get();
  }
};

TEST_F(PickerHosts, AnswersFromAnyThreadOrNone) {
  std::string title_seen;
  Host synchronous{.pick_folder = [&](std::string title, auto done) {
    title_seen = title;
    done("/chosen");
  }};
  EXPECT_EQ(pick_with(synchronous), "/chosen");
  EXPECT_EQ(title_seen, "title");

  Host other_thread{.pick_folder = [](std::string, std::function<void(std::optional<std::string>)> done) {
    std::thread([done] { done("/later"); }).detach();
  }};
  EXPECT_EQ(pick_with(other_thread), "/later");

  Host answers_twice{.pick_folder = [](std::string, auto done) {
    done("/first");
    done("/second");
  }};
  EXPECT_EQ(pick_with(answers_twice), "/first");

  Host drops_it{.pick_folder = [](std::string, auto) {}};
  EXPECT_EQ(pick_with(drops_it), std::nullopt);

  EXPECT_EQ(pick_with(Host{}), std::nullopt);  // no picker at all
}

}  // namespace
}  // namespace launcher
