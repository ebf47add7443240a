// delete_game_folder through the headless host: the name check, and
// deletion that never follows a link.

#include <gtest/gtest.h>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::HeadlessProcess;
using test::TempDir;

// Each test gets its own host process with a fresh, empty config home, so no game path is known
// until set_game_path() runs. The host takes its config folder from `config`, which must therefore
// be declared before it.
struct DeleteGameFolder : testing::Test {
  TempDir config;
  TempDir game;
  TempDir outside;  // what links point at; must survive
  HeadlessProcess host{{.config_home = config.path()}};

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void set_game_path() { ASSERT_EQ(host.call("save_settings", {{"gamePath", game.path().string()}})["answer"], true); }
  Json remove(std::string name) { return host.call("delete_game_folder", {{"folderName", std::move(name)}})["answer"]; }
};

TEST_F(DeleteGameFolder, OnlyTheTwoNamesExactly) {
  // Refused before the settings are read: no game folder is set yet.
  for (const char* name : {"cache", "wtf", "CACHE", "Cache/", "WTF\\", " WTF", "../Cache", "", "Interface"}) {
    EXPECT_EQ(remove(name), (Json{{"error", "Недопустимая папка"}})) << name;
  }
  // The explicit length keeps the NUL byte. Built from the bare literal, the string would stop at
  // "WTF", which is an accepted name.
  EXPECT_EQ(remove(std::string("WTF\0", 4)), (Json{{"error", "Недопустимая папка"}}));
  // An accepted name gets as far as the missing path, so the different error shows that the
  // refusals above came from the name check.
  EXPECT_EQ(remove("Cache"), (Json{{"error", "Путь к игре не указан"}}));

  fs::create_directories(game / "cache");
  set_game_path();
  EXPECT_EQ(remove("cache"), (Json{{"error", "Недопустимая папка"}}));
  EXPECT_TRUE(fs::exists(game / "cache"));
  EXPECT_EQ(remove("Cache"), (Json{{"success", true}}));  // none there: nothing to do
}

TEST_F(DeleteGameFolder, ReadOnlyFilesAndFoldersGoToo) {
  test::write_file(game / "Cache" / "a.wdb", "x");
  test::write_file(game / "Cache" / "locked" / "deep" / "b.wdb", "y");
  // Permissions are taken away from the inside out: once "locked" has none, an ordinary user can
  // no longer reach "deep" to change it.
  fs::permissions(game / "Cache" / "a.wdb", fs::perms::owner_read);
  fs::permissions(game / "Cache" / "locked" / "deep" / "b.wdb", fs::perms::none);
  fs::permissions(game / "Cache" / "locked" / "deep", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(game / "Cache" / "locked", fs::perms::none);
  set_game_path();
  EXPECT_EQ(remove("Cache"), (Json{{"success", true}}));
  // symlink_status looks at the entry itself, so a link left behind would count as existing even
  // with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "Cache")));
}

TEST_F(DeleteGameFolder, LinksAreRemovedNotFollowed) {
  test::write_file(outside / "keep" / "config.wtf", "settings");
  test::write_file(outside / "file.txt", "text");
  test::write_file(game / "WTF" / "Account" / "A" / "AddOns.txt", "x");
  fs::create_directory_symlink(outside / "keep", game / "WTF" / "Account" / "linked");
  fs::create_symlink(outside / "file.txt", game / "WTF" / "file-link");
  // A check that follows links would take this one for absent and leave it, and WTF could then not
  // be removed as an empty folder.
  fs::create_symlink(outside / "missing", game / "WTF" / "dangling");
  set_game_path();

  EXPECT_EQ(remove("WTF"), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "WTF")));
  EXPECT_EQ(test::read_file(outside / "keep" / "config.wtf"), "settings");
  EXPECT_EQ(test::read_file(outside / "file.txt"), "text");

  // A Cache that is itself a link: the link goes, its target stays whole.
  fs::create_directory_symlink(outside / "keep", game / "Cache");
  EXPECT_EQ(remove("Cache"), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "Cache")));
  EXPECT_EQ(test::read_file(outside / "keep" / "config.wtf"), "settings");
}

TEST_F(DeleteGameFolder, FileNamedLikeTheFolderStays) {
  test::write_file(game / "WTF", "not a folder");
  set_game_path();
  // 20 is ENOTDIR on Linux: a plain file is reported as an error, neither deleted nor passed off
  // as success.
  EXPECT_EQ(remove("WTF"), (Json{{"error", "Не удалось удалить WTF: Not a directory (os error 20)"}}));
  EXPECT_EQ(test::read_file(game / "WTF"), "not a folder");
}

}  // namespace
}  // namespace launcher
