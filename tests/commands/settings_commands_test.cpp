// get_settings, save_settings and get_launcher_version through the headless
// host, and their effect on the shared speed limit in process.

#include <gtest/gtest.h>

#include <future>

#include "launcher/app/call_lane.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/runtime.h"
#include "launcher/client/transfer_control.h"
#include "launcher/commands/command_list.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using test::HeadlessProcess;
using test::TempDir;

// Checks what the settings commands answer, what they write to settings.json and how they move the
// shared speed limit. The first fixture talks to a headless process and also edits its settings
// file from outside, so a get_settings after such an edit shows that the file is read anew. The
// second calls the same commands through dispatch inside the test process, where SpeedLimit can be
// read directly. Arguments use camelCase keys, while the file and the answers use snake_case ones.
struct HeadlessSettings : testing::Test {
  TempDir config;
  std::filesystem::path settings_file = config / "EmberfallLauncher" / "settings.json";
  HeadlessProcess host{{.config_home = config.path()}};
};

TEST_F(HeadlessSettings, DefaultsWithoutAFile) {
  auto answer = host.call("get_settings");
  // Comparing the dumped text also fixes the order of the keys and shows that no pending_archive
  // appears when none is stored.
  EXPECT_EQ(answer["answer"].dump(),
            R"({"game_path":"","auto_update_addons":true,"skip_browser_confirm":false,"download_speed_limit":0})");
  EXPECT_TRUE(std::filesystem::is_directory(config / "EmberfallLauncher"));
  EXPECT_FALSE(std::filesystem::exists(settings_file));
}

TEST_F(HeadlessSettings, SaveMergesGivenValuesOnly) {
  test::write_file(settings_file,
                   R"({"game_path": "C:\\Игры\\Emberfall", "download_speed_limit": 5242880, "theme": 1})");
  // A null gamePath counts as not given, so the stored path stays. The rewritten file gains the
  // default auto_update_addons that was missing and loses theme, which is not one of the settings.
  EXPECT_EQ(host.call("save_settings", {{"skipBrowserConfirm", true}, {"gamePath", nullptr}})["answer"], true);
  EXPECT_EQ(test::read_file(settings_file),
            "{\n"
            "  \"game_path\": \"C:\\\\Игры\\\\Emberfall\",\n"
            "  \"auto_update_addons\": true,\n"
            "  \"skip_browser_confirm\": true,\n"
            "  \"download_speed_limit\": 5242880\n"
            "}");
  EXPECT_EQ(host.call("get_settings")["answer"]["game_path"], "C:\\Игры\\Emberfall");
}

TEST_F(HeadlessSettings, EmptyCallRewritesStoredValues) {
  EXPECT_EQ(host.call("save_settings")["answer"], true);
  EXPECT_EQ(test::read_file(settings_file),
            "{\n  \"game_path\": \"\",\n  \"auto_update_addons\": true,\n"
            "  \"skip_browser_confirm\": false,\n  \"download_speed_limit\": 0\n}");
}

TEST_F(HeadlessSettings, RefusedCallsLeaveTheFileAlone) {
  const std::string stored = R"({"game_path": "/games/emberfall"})";
  test::write_file(settings_file, stored);
  // The values are wrong in different ways: negative, fractional, a string, and a number where a
  // boolean belongs.
  for (Json bad : {Json{{"downloadSpeedLimit", -1}}, Json{{"downloadSpeedLimit", 1.5}},
                   Json{{"downloadSpeedLimit", "5"}}, Json{{"autoUpdateAddons", 1}}}) {
    auto answer = host.call("save_settings", bad);
    EXPECT_TRUE(answer.contains("refused")) << answer;
    EXPECT_NE(answer["refused"].get<std::string>().find("save_settings"), std::string::npos);
  }
  // A limit past 2^64 - 1 is refused by its key too, and the answer keeps the call's id.
  host.send_raw(R"({"id": 900, "cmd": "save_settings", "args": {"downloadSpeedLimit": 18446744073709551616}})");
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so it is sent as
  // raw text, and the answer is awaited by the id written in that text.
  auto answer = host.wait_answer(900);
  ASSERT_TRUE(answer.contains("refused")) << answer;
  EXPECT_NE(answer["refused"].get<std::string>().find("save_settings"), std::string::npos);
  EXPECT_NE(answer["refused"].get<std::string>().find("downloadSpeedLimit"), std::string::npos);
  EXPECT_EQ(test::read_file(settings_file), stored);
}

TEST_F(HeadlessSettings, APendingArchiveIsKeptUntilRemoved) {
  const std::string digest(64, 'a');
  const std::string downloads = (config / "Downloads").string();
  const Json pending = {
      {"url", "https://cdn.example/client/Emberfall.zip"}, {"destDir", downloads}, {"size", 5000}, {"sha256", digest}};
  EXPECT_EQ(host.call("save_settings", {{"pendingArchive", pending}, {"downloadSpeedLimit", 7}})["answer"], true);
  // The archive is written last and on a single line, unlike the indented settings above it, and
  // its destDir becomes dest_dir.
  const std::string stored =
      "{\n"
      "  \"game_path\": \"\",\n"
      "  \"auto_update_addons\": true,\n"
      "  \"skip_browser_confirm\": false,\n"
      "  \"download_speed_limit\": 7,\n"
      "  \"pending_archive\": {\"url\": \"https://cdn.example/client/Emberfall.zip\", \"dest_dir\": \"" +
      downloads + "\", \"size\": 5000, \"sha256\": \"" + digest + "\"}\n}";
  EXPECT_EQ(test::read_file(settings_file), stored);

  // downloaded: what the archive file start_download would continue holds now.
  const Json answered = {
      {"url", "https://cdn.example/client/Emberfall.zip"}, {"dest_dir", downloads}, {"size", 5000}, {"sha256", digest}};
  Json expected = answered;
  // No archive file exists yet, so 0 bytes count as downloaded; once Emberfall.zip, named after
  // the URL's last path segment, holds 1234 bytes, the same record answers 1234.
  expected["downloaded"] = 0;
  EXPECT_EQ(host.call("get_settings")["answer"]["pending_archive"], expected);
  test::write_file(config / "Downloads" / "Emberfall.zip", std::string(1234, 'z'));
  expected["downloaded"] = 1234;
  EXPECT_EQ(host.call("get_settings")["answer"]["pending_archive"], expected);

  // Other settings leave it be; null removes it and the file is as before.
  EXPECT_EQ(host.call("save_settings", {{"downloadSpeedLimit", 0}})["answer"], true);
  EXPECT_EQ(host.call("get_settings")["answer"]["pending_archive"], expected);
  // Here null removes the stored value, whereas a null gamePath leaves it alone. The limit is back
  // at 0 by now, so the file has the plain default text again.
  EXPECT_EQ(host.call("save_settings", {{"pendingArchive", nullptr}})["answer"], true);
  EXPECT_EQ(test::read_file(settings_file),
            "{\n  \"game_path\": \"\",\n  \"auto_update_addons\": true,\n"
            "  \"skip_browser_confirm\": false,\n  \"download_speed_limit\": 0\n}");
  EXPECT_FALSE(host.call("get_settings")["answer"].contains("pending_archive"));

  // One with a member missing is refused by its key.
  const auto refused = host.call("save_settings", {{"pendingArchive", {{"url", "u"}, {"destDir", downloads}}}});
  // The record has neither size nor sha256, and the refusal has to name pendingArchive.
  ASSERT_TRUE(refused.contains("refused")) << refused;
  EXPECT_NE(refused["refused"].get<std::string>().find("pendingArchive"), std::string::npos);
}

TEST_F(HeadlessSettings, APendingArchiveIsStoredWithoutItsLinksSecrets) {
  const std::string digest(64, 'a');
  const std::filesystem::path downloads = config / "Downloads";
  const std::string signed_url = "https://player:pw@cdn.example/client/Emberfall.zip?token=abc#part";
  const Json pending = {{"url", signed_url}, {"destDir", downloads.string()}, {"size", 5000}, {"sha256", digest}};
  EXPECT_EQ(host.call("save_settings", {{"pendingArchive", pending}})["answer"], true);
  const std::string stored = test::read_file(settings_file);
  // The match runs on into the dest_dir key, so it holds only if the stored URL ends right after
  // .zip, with no query or fragment left.
  EXPECT_TRUE(stored.contains(R"("url": "https://cdn.example/client/Emberfall.zip", "dest_dir")")) << stored;
  for (const char* secret : {"abc", "player", "pw@", "#part"}) EXPECT_FALSE(stored.contains(secret)) << stored;
  test::write_file(downloads / "Emberfall.zip", std::string(1234, 'z'));
  const Json answered = host.call("get_settings")["answer"]["pending_archive"];
  EXPECT_EQ(answered["url"], "https://cdn.example/client/Emberfall.zip");
  EXPECT_EQ(answered["downloaded"], 1234);

  // A record an older launcher stored with the token: its file had the
  // query in its name, and is counted until the download continues it.
  std::filesystem::remove(downloads / "Emberfall.zip");
  // The plain file was just removed, so the 777 bytes can come only from the file with the query
  // in its name.
  test::write_file(downloads / "Emberfall.zip?token=abc", std::string(777, 'z'));
  // Written straight to the file, because save_settings would strip the token from the URL.
  test::write_file(settings_file, Json{{"pending_archive",
                                        {{"url", "https://cdn.example/client/Emberfall.zip?token=abc"},
                                         {"dest_dir", downloads.string()},
                                         {"size", 5000},
                                         {"sha256", digest}}}}
                                      .dump());
  EXPECT_EQ(host.call("get_settings")["answer"]["pending_archive"]["downloaded"], 777);
}

TEST_F(HeadlessSettings, VersionIsAString) {
  EXPECT_EQ(host.call("get_launcher_version")["answer"], Json("1.1.1"));
  auto unknown = host.call("get_launcher_versions");
  EXPECT_TRUE(unknown.contains("refused"));
}

TEST_F(HeadlessSettings, EndOfInputExitsCleanly) {
  host.close_input();
  EXPECT_EQ(host.wait_exit(), 0);
}

// The speed limit lives in this process's memory, so it is checked here
// rather than through the headless host.
struct SpeedLimitTest : testing::Test {
  static inline const std::filesystem::path& config_home = test::process_config_home();
  Runtime runtime{{.workers = 1}};
  Host host;
  Config cfg;
  // ctx is built from runtime, host and cfg, so they must be declared before it.
  Context ctx{.runtime = runtime, .host = host, .config = cfg};
  CallLane lane;

  // Each test starts with no settings file, whatever an earlier one saved in this process's config
  // home.
  void SetUp() override { std::filesystem::remove_all(config_home / "EmberfallLauncher"); }

  // Turns the callback-based dispatch into a plain call: the callback fulfils the promise and
  // get() blocks until it has. The lambda holds result by reference, which works because this
  // frame can't return before the outcome has been set.
  Outcome call(std::string_view name, Json args) {
    std::promise<Outcome> result;
    dispatch(command_table(), ctx, lane, name, ParsedJson{.value = std::move(args)},
             [&](Outcome o) { result.set_value(std::move(o)); });
    return result.get_future().get();
  }
};

TEST_F(SpeedLimitTest, FollowsGetAndSave) {
  // A value other than the default shows that get_settings itself sets the limit.
  SpeedLimit = 77;
  call("get_settings", Json::object());
  EXPECT_EQ(SpeedLimit.load(), 0u);  // defaults with no file

  call("save_settings", {{"skipBrowserConfirm", true}});
  EXPECT_EQ(SpeedLimit.load(), 0u);  // not given: unchanged

  call("save_settings", {{"downloadSpeedLimit", 2097152}});
  EXPECT_EQ(SpeedLimit.load(), 2097152u);

  EXPECT_TRUE(call("save_settings", {{"downloadSpeedLimit", -1}}).refused);
  EXPECT_EQ(SpeedLimit.load(), 2097152u);

  // Makes memory differ from the file: get_settings has to bring back 2097152, which also shows
  // that the refused -1 was never stored.
  SpeedLimit = 5;
  call("get_settings", Json::object());
  EXPECT_EQ(SpeedLimit.load(), 2097152u);  // read back from the file
}

}  // namespace
}  // namespace launcher
