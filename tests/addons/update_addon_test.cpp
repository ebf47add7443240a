// update_addon against an HTTP server on 127.0.0.1 started by the test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server runs on a thread of the test while the host is a process of its own, told by TMPDIR
// to download into temp, where tests can look for the file. requests is atomic because handlers
// run on the server's threads; the /files route does not count. Both archives are filled in before
// the server starts and only read afterwards.
struct UpdateAddon : testing::Test {
  test::TempDir dir;
  fs::path game = dir / "game";
  fs::path addons = game / "Interface" / "AddOns";
  fs::path temp = dir / "tmp";
  std::string addon_zip;
  std::string loose_zip;
  std::atomic<int> requests{0};
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::optional<test::HeadlessProcess> host;

  void SetUp() override {
    fs::create_directories(dir / "src" / "Ember");
    test::write_file(dir / "src" / "Ember" / "Ember.toc", "## Version: 2.0\n");
    test::write_file(dir / "src" / "Ember" / "core.lua", "print('new')\n");
    // addon.zip holds the folder Ember; loose.zip holds only core.lua at its root, with no folder
    // and no .toc file.
    test::run_in(dir / "src", "zip -q -r ../addon.zip Ember && cd Ember && zip -q ../../loose.zip core.lua");
    addon_zip = test::read_file(dir / "addon.zip");
    loose_zip = test::read_file(dir / "loose.zip");

    server.Get("/addon.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(addon_zip, "application/zip");
    });
    server.Get("/loose.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(loose_zip, "application/zip");
    });
    server.Get("/missing.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 404;
      res.set_content("<html><body>Not Found</body></html>", "text/html");
    });
    // A 206 to a request sent without Range: "bytes 0-" proves nothing whole.
    server.Get(R"(/part/(\d+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      // /part/100.zip answers with the first 100 bytes and "bytes 0-99/" followed by the archive's
      // full size.
      const std::size_t length = std::stoul(req.matches[1]);
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(addon_zip.size()));
      res.set_content(addon_zip.substr(0, length), "application/zip");
    });
    // Archives a test makes in its folder.
    server.Get(R"(/files/([a-z]+\.zip))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(test::read_file(dir / req.matches[1].str()), "application/zip");
    });
    // Binding first makes the port known before the thread starts, and the system picks a free
    // one, so no fixed port can be taken already.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    fs::create_directories(temp);
    test::write_file(dir / "config" / "EmberfallLauncher" / "settings.json", Json{{"game_path", game.string()}}.dump());
    // Retries wait milliseconds: an unreachable server is given up within two seconds.
    host.emplace(test::HeadlessProcess::Options{
        .config_home = dir / "config", .args = {"--retry-unit-ms", "5"}, .env = {{"TMPDIR", temp.string()}}});
  }
  void TearDown() override {
    // The host goes while the server still answers. stop() then lets listen_after_bind() return;
    // without it join() would wait forever.
    host.reset();
    server.stop();
    thread.join();
  }
  std::string url(const char* path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Every file below folder by its path there, with its content.
  using Tree = std::map<std::string, std::string>;
  // Only regular files are listed, so an empty folder does not show; hidden_entries() covers those
  // left beside the add-ons.
  static Tree tree_of(const fs::path& folder) {
    Tree files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = test::read_file(entry);
    }
    return files;
  }
  // What an update may have left beside the add-ons, with no files in it.
  Tree hidden_entries() const {
    Tree hidden;
    for (const auto& entry : fs::directory_iterator(addons)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) hidden[name] = "";
    }
    return hidden;
  }
  // The answer is {"success": true} or an object with the text under "error".
  Json update(const std::string& from, const std::string& folder) {
    return host->call("update_addon", {{"url", from}, {"folder", folder}})["answer"];
  }
};

TEST_F(UpdateAddon, UnpacksIntoTheAddOnsFolder) {
  // Longer than its successor, so writing over it without cutting it short would leave a tail
  // behind.
  test::write_file(addons / "Ember" / "core.lua", "print('old version, longer than the new one')\n");
  // Part of the old version only: it would survive if the archive were merged into the folder
  // instead of replacing it.
  test::write_file(addons / "Ember" / "removed.lua", "gone with the old version");
  test::write_file(addons / "Other" / "Other.toc", "other");
  EXPECT_EQ(update(url("/addon.zip"), "Ember"), (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(addons / "Ember" / "core.lua"), "print('new')\n");
  EXPECT_FALSE(fs::exists(addons / "Ember" / "removed.lua"));
  // A successful update deletes its download, unlike one whose unpacking fails on an error page.
  EXPECT_FALSE(fs::exists(temp / "Ember.zip"));
  auto status = host->call("check_addons", {{"addons", Json::array({Json::array({"E", "2.0", "Ember", "u"})})}});
  EXPECT_EQ(status["answer"][0]["needs_update"], false);

  // An archive without the add-on's folder holds the add-on's own files.
  EXPECT_EQ(update(url("/loose.zip"), "Ember"), (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(addons / "Ember" / "core.lua"), "print('new')\n");
  // loose.zip brings no .toc, so the one from the first update must be gone with the replaced
  // folder.
  EXPECT_FALSE(fs::exists(addons / "Ember" / "Ember.toc"));
  EXPECT_FALSE(fs::exists(addons / "core.lua"));
  EXPECT_EQ(tree_of(addons / "Other"), (Tree{{"Other.toc", "other"}}));
  EXPECT_EQ(hidden_entries(), Tree{});
}

TEST_F(UpdateAddon, OnlyTheAddOnsOwnFolderIsReplaced) {
  // Beside its folder the archive brings saved variables and another
  // add-on: neither is installed, and the player's WTF stays as it was.
  fs::create_directories(dir / "src" / "WTF" / "Account" / "P" / "SavedVariables");
  fs::create_directories(dir / "src" / "Other");
  test::write_file(dir / "src" / "WTF" / "Account" / "P" / "SavedVariables" / "Ember.lua", "packed = 1\n");
  test::write_file(dir / "src" / "Other" / "Other.toc", "packed");
  test::run_in(dir / "src", "zip -q -r ../bundle.zip Ember WTF Other");
  const fs::path saved = game / "WTF" / "Account" / "P" / "SavedVariables" / "Ember.lua";
  test::write_file(saved, "player = 1\n");
  EXPECT_EQ(update(url("/files/bundle.zip"), "Ember"), (Json{{"success", true}}));
  // Comparing the whole tree also catches anything from Other or WTF that landed among the
  // add-ons.
  EXPECT_EQ(tree_of(addons), (Tree{{"Ember/Ember.toc", "## Version: 2.0\n"}, {"Ember/core.lua", "print('new')\n"}}));
  EXPECT_EQ(tree_of(game / "WTF"), (Tree{{"Account/P/SavedVariables/Ember.lua", "player = 1\n"}}));
}

TEST_F(UpdateAddon, AFailedUpdateLeavesTheOldVersionExactlyAsItWas) {
  // Stored, so the damage stays in the middle entry's bytes; its check
  // fails after the first entry is written.
  test::write_file(dir / "src" / "Ember" / "a.lua", "first");
  test::write_file(dir / "src" / "Ember" / "b.lua", "damaged entry");
  test::run_in(dir / "src", "zip -q -0 ../damaged.zip Ember/a.lua Ember/b.lua Ember/core.lua");
  // The replacement has the same length, so sizes and offsets still fit and only the checksum of
  // b.lua is wrong.
  test::patch_bytes(dir / "damaged.zip", "damaged entry", "DAMAGED ENTRY");
  // Its one file lies in a foreign folder, so it counts neither as part of Ember nor as a loose
  // file of the add-on.
  fs::create_directories(dir / "src" / "Elsewhere");
  test::write_file(dir / "src" / "Elsewhere" / "x.lua", "x");
  test::run_in(dir / "src", "zip -q -r ../elsewhere.zip Elsewhere");
  struct Case {
    const char* path;
    Json answer;
  };
  const Case cases[] = {
      {"/files/damaged.zip", {{"error", "Invalid checksum"}}},
      {"/files/elsewhere.zip", {{"error", "В архиве нет файлов аддона Ember"}}},
  };
  // Libs/lib.lua is in neither archive, so it is there afterwards only if the old version itself
  // was kept.
  const Tree old = {
      {"Ember/Ember.toc", "## Version: 1.0\n"}, {"Ember/core.lua", "print('old')\n"}, {"Ember/Libs/lib.lua", "lib"}};
  for (const auto& [path, content] : old) test::write_file(addons / path, content);
  // The old files are written once for both cases, so the second starts from what the first left.
  for (const Case& c : cases) {
    EXPECT_EQ(update(url(c.path), "Ember"), c.answer) << c.path;
    EXPECT_EQ(tree_of(addons), old) << c.path;
    EXPECT_EQ(hidden_entries(), Tree{}) << c.path;
  }
  // An update cut off between moving the old version aside and putting the
  // new one in its place: the next one starts by putting it back.
  fs::rename(addons / "Ember", addons / ".Ember.old");
  // This archive installs nothing, so the old files can be back under Ember only because
  // .Ember.old got its name back before the update failed.
  EXPECT_EQ(update(url("/files/elsewhere.zip"), "Ember"), cases[1].answer);
  EXPECT_EQ(tree_of(addons), old);
  EXPECT_EQ(hidden_entries(), Tree{});
}

// A player who moved an add-on, or a folder above it, to another disk and
// linked it back gets it updated where it lies; the link stays.
TEST_F(UpdateAddon, LinkedFoldersAreUpdatedWhereTheyLead) {
  for (const fs::path& link : {addons / "Ember", addons, game / "Interface"}) {
    test::TempDir elsewhere;
    // The part of the path below the link, recreated at its target: core.lua for a link at Ember,
    // Ember/core.lua at AddOns, AddOns/Ember/core.lua at Interface.
    const fs::path core = elsewhere.path() / (addons / "Ember" / "core.lua").lexically_relative(link);
    // Also clears the link of the round before; remove_all() deletes a link itself and not what it
    // leads to.
    fs::remove_all(game);
    fs::create_directories(link.parent_path());
    test::write_file(core, "print('old')\n");
    fs::create_directory_symlink(elsewhere.path(), link);

    EXPECT_EQ(update(url("/addon.zip"), "Ember"), (Json{{"success", true}})) << link;
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    // Read through the real path, so a new folder put in place of the link would not pass.
    EXPECT_EQ(test::read_file(core), "print('new')\n") << link;
    auto status = host->call("check_addons", {{"addons", Json::array({Json::array({"E", "2.0", "Ember", "u"})})}});
    EXPECT_EQ(status["answer"][0]["needs_update"], false) << link;
  }
}

// The 404 status does not end the update: the page is saved as if it were the archive, and only
// the unpacking finds that it is none. The saved page stays in temp.
TEST_F(UpdateAddon, ErrorPageFailsTheUnpackingAndKeepsTheDownload) {
  EXPECT_EQ(update(url("/missing.zip"), "Ember"), (Json{{"error", "invalid Zip archive: Could not find EOCD"}}));
  EXPECT_EQ(test::read_file(temp / "Ember.zip"), "<html><body>Not Found</body></html>");
}

TEST_F(UpdateAddon, APartialAnswerIsNotTakenForTheArchive) {
  // The second length is the whole archive, and it is refused as well: a complete body does not
  // make up for the unasked 206.
  for (const std::size_t length : {addon_zip.size() / 2, addon_zip.size()}) {
    const std::string path = "/part/" + std::to_string(length) + ".zip";
    EXPECT_EQ(update(url(path.c_str()), "Ember"),
              (Json{{"error", "Ошибка загрузки: сервер прислал не ту часть файла"}}))
        << length;
    // Unlike the error page, a refused part leaves no file behind.
    EXPECT_FALSE(fs::exists(temp / "Ember.zip")) << length;
    EXPECT_FALSE(fs::exists(addons / "Ember")) << length;
  }
}

TEST_F(UpdateAddon, RefusesBeforeDownloading) {
  // The explicit length 3 keeps the NUL in the last name; without it the string would end there
  // and only repeat "..".
  const std::vector<std::string> folders = {"../Evil", "a/b", "a\\b", "C:x", "", ".", "..", std::string("..\0", 3)};
  for (const std::string& folder : folders) {
    auto answer = update(url("/addon.zip"), folder);
    ASSERT_TRUE(answer.contains("error")) << folder;
    EXPECT_NE(answer["error"].get<std::string>().find("Недопустимое имя папки"), std::string::npos) << answer;
  }
  EXPECT_EQ(requests.load(), 0);
  // Where "../Evil" would have led from the download folder: dir/tmp/../Evil.zip.
  EXPECT_FALSE(fs::exists(dir / "Evil.zip"));

  // A good folder name is not enough: without a game path the update also ends before any request.
  test::write_file(dir / "config" / "EmberfallLauncher" / "settings.json", "{}");
  EXPECT_EQ(update(url("/addon.zip"), "Ember"), (Json{{"error", "Путь к игре не указан"}}));
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(UpdateAddon, UnreachableServerGivesTheFailureDescription) {
  // The URL keeps the port, but nobody listens on it any more, so connecting fails; retries are
  // milliseconds apart and soon run out.
  server.stop();
  auto answer = update(url("/addon.zip"), "Ember");
  ASSERT_TRUE(answer.contains("error")) << answer;
  EXPECT_NE(answer["error"].get<std::string>().find("error sending request"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(temp / "Ember.zip"));
}

}  // namespace
}  // namespace launcher
