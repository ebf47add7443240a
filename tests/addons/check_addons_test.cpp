// check_addons through the headless host: version lines, folder names and
// the order of the answer.

#include <gtest/gtest.h>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Gives each test its own host over a temporary folder. Members are built in order, so dir exists
// before the paths and the host that use it, and the host is destroyed before dir.
struct CheckAddons : testing::Test {
  test::TempDir dir;
  // A Cyrillic name, so each test also sends a non-ASCII path through the settings file.
  fs::path game = dir / "Игра";
  fs::path addons = game / "Interface" / "AddOns";
  test::HeadlessProcess host{{.config_home = dir / "config"}};

  void SetUp() override {
    test::write_file(dir / "config" / "EmberfallLauncher" / "settings.json", Json{{"game_path", game.string()}}.dump());
  }
  Json check(const std::string& folder, const std::string& offered) {
    auto answer = host.call(
        "check_addons",
        {{"addons", Json::array({{{"name", "N"}, {"version", offered}, {"folder", folder}, {"url", "http://u"}}})}});
    return answer["answer"][0];
  }
};

// local is the expected local_version, null where no line counts. The prefix is matched narrowly:
// "## Version:" and "## version:" pass, while other capitals, a missing blank or an indent do not.
// Blanks around the value are trimmed, Unicode ones too. Bytes that are not UTF-8 rule out the
// whole file, even with a good version line after them.
TEST_F(CheckAddons, VersionLines) {
  struct Case {
    const char* label;
    std::string toc;  // content of the folder's one .toc file
    Json local;
  };
  const Case cases[] = {
      {"plain", "## Interface: 30300\n## Version: 1.2 \n## Title: X\n", "1.2"},
      {"lower case, no blank, CRLF", "## Title: X\r\n## version:2.0\t\r\n", "2.0"},
      {"unicode spaces", "## Version:\u00a0\u2003 3.1\u3000\n", "3.1"},
      {"empty value", "## Version:", ""},
      {"first of two lines", "## Version: a\n## Version: b\n", "a"},
      {"capitals", "## VERSION: 1.0\n", nullptr},
      {"no blank after the signs", "##Version: 1.0\n", nullptr},
      {"indented", " ## Version: 1.0\n", nullptr},
      {"not UTF-8", "## Title: \xcf\xf0\xe8\xe2\xe5\xf2\xf1\xf2\xe2\xe8\xe5\n## Version: 1.0\n", nullptr},
      {"no version line", "## Title: X\n", nullptr},
  };
  for (const Case& c : cases) {
    // Leaves this case's Mine.toc as the only file the host can find.
    fs::remove_all(addons);
    test::write_file(addons / "Mine" / "Mine.toc", c.toc);
    EXPECT_EQ(check("Mine", "1.2")["local_version"], c.local) << c.label;
  }
}

TEST_F(CheckAddons, TocFilesAndFolders) {
  // Only *.toc files count; the one with a version line wins.
  test::write_file(addons / "Two" / "Two.toc", "## Title: no version here\n");
  test::write_file(addons / "Two" / "Two-Extra.toc", "## Version: 1.2 \n");
  // The decoys carry 9, 8 and 7, so the answer would show which one was wrongly read: another
  // extension, a bare extension or an upper-case one.
  test::write_file(addons / "Two" / "notes.txt", "## Version: 9\n");
  test::write_file(addons / "Two" / ".toc", "## Version: 8\n");
  test::write_file(addons / "Two" / "x.TOC", "## Version: 7\n");
  EXPECT_EQ(check("Two", "1.2"), (Json{{"name", "N"},
                                       {"folder", "Two"},
                                       {"local_version", "1.2"},
                                       {"remote_version", "1.2"},
                                       {"needs_update", false},
                                       {"url", "http://u"}}));

  test::write_file(addons / "Old" / "Old.toc", "## Version: 1.10\n");
  EXPECT_EQ(check("Old", "1.9")["needs_update"], true) << "versions are compared, never ordered";
  test::write_file(addons / "Empty" / "Empty.toc", "## Version:\n");
  EXPECT_EQ(check("Empty", "")["needs_update"], false);
  EXPECT_EQ(check("Empty", "1")["needs_update"], true);

  // Names that are not one plain folder never reach outside the add-ons folder.
  test::write_file(game / "Interface" / "Up.toc", "## Version: 1\n");
  // This file exists, so "a/b" would report version 1 if it were followed as a path, as ".." would
  // through Up.toc; the offered 1 would then also turn needs_update false.
  test::write_file(addons / "a" / "b" / "b.toc", "## Version: 1\n");
  for (const char* folder : {"..", ".", "", "a/b", "a\\b", "C:", "Missing"}) {
    auto status = check(folder, "1");
    EXPECT_EQ(status["local_version"], nullptr) << folder;
    EXPECT_EQ(status["needs_update"], true) << folder;
  }
}

// An add-on may come as an array of name, version, folder and url, or as an object, where an extra
// key does no harm. Answers keep the order of the request: Bee stays before Ay.
TEST_F(CheckAddons, ListOrderArrayFormAndNoGameFolder) {
  test::write_file(addons / "B" / "B.toc", "## Version: 2\n");
  auto answer = host.call(
      "check_addons",
      {{"addons",
        Json::array({Json::array({"Bee", "2", "B", "http://b"}),
                     {{"name", "Ay"}, {"version", "1"}, {"folder", "A"}, {"url", "http://a"}, {"extra", 1}}})}});
  ASSERT_EQ(answer["answer"].size(), 2u) << answer;
  EXPECT_EQ(answer["answer"][0]["name"], "Bee");
  EXPECT_EQ(answer["answer"][0]["needs_update"], false);
  EXPECT_EQ(answer["answer"][1]["folder"], "A");
  EXPECT_EQ(answer["answer"][1]["local_version"], nullptr);

  EXPECT_EQ(host.call("check_addons", {{"addons", Json::array()}})["answer"], Json::array());
  // Three elements are one short of the array form, and the whole call is refused rather than the
  // one add-on skipped.
  EXPECT_TRUE(host.call("check_addons", {{"addons", Json::array({Json::array({"a", "b", "c"})})}}).contains("refused"));

  // The same empty list that just gave an empty answer now gives an error: the game folder is
  // needed even with nothing to check, and a change of the settings reaches a host already in use.
  test::write_file(dir / "config" / "EmberfallLauncher" / "settings.json", "{}");
  EXPECT_EQ(host.call("check_addons", {{"addons", Json::array()}})["answer"],
            (Json{{"error", "Путь к игре не указан"}}));
}

}  // namespace
}  // namespace launcher
