/*
 * Checks how settings are read from JSON, written back and updated on disk. The parser is strict
 * about the members it knows and ignores the others, and a table of texts fixes that border. Round
 * trips then pin the exact layout and the separate treatment of an unfinished archive, whose
 * damage costs only itself. The disk tests share one configuration folder per process, cleared
 * before each test, and cover loading, saving and updates from two threads.
 */
#include "launcher/state/settings_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

struct ReadCase {
  const char* text;
  // When false, the whole text is refused and the expected values below are not looked at.
  bool usable;
  // The defaults from here on are what a member absent from the text must read as, so a case names
  // only what differs.
  const char* game_path = "";
  bool auto_update_addons = true;
  bool skip_browser_confirm = false;
  std::uint64_t download_speed_limit = 0;
};

class SettingsReading : public testing::TestWithParam<ReadCase> {};

// Nesting a little inside and just past the parser's limit of 1024.
std::string nested_in_other_member(int depth) {
  // Depth 2 gives {"game_path": "/g", "deep": [[]]}. The outer object adds one more level to the
  // arrays.
  return R"({"game_path": "/g", "deep": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}
// The table keeps bare pointers into these two strings, so they have to live as long as the
// program's tests.
const std::string kDeepWithin = nested_in_other_member(1000);
const std::string kDeepBeyond = nested_in_other_member(1100);

TEST_P(SettingsReading, StrictAboutTypesLenientAboutLayout) {
  const auto& c = GetParam();
  auto parsed = parse_settings_file(c.text);
  ASSERT_EQ(parsed.has_value(), c.usable) << c.text;
  // For a text that was rightly refused there is nothing to dereference.
  if (!parsed) return;
  EXPECT_EQ(parsed->game_path, c.game_path);
  EXPECT_EQ(parsed->auto_update_addons, c.auto_update_addons);
  EXPECT_EQ(parsed->skip_browser_confirm, c.skip_browser_confirm);
  EXPECT_EQ(parsed->download_speed_limit, c.download_speed_limit);
}

// A repeated known member refuses the file, even with an oversized number between the two, while
// repeated unknown members do no harm. A known name inside a nested object counts as unknown.
// Numbers must be plain whole ones from 0 to 2^64 - 1, so 1e3 is refused although its value is
// whole. Nesting is the exception to ignoring unknown members: too deep a value there still
// refuses the file.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReading,
    testing::Values(
        ReadCase{R"({"game_path": "D:\\Games"})", true, "D:\\Games"},
        ReadCase{
            R"({"download_speed_limit":18446744073709551615,"skip_browser_confirm":true,"auto_update_addons":false,"theme":"dark"})",
            true, "", false, true, 18446744073709551615ull},
        ReadCase{"{}", true}, ReadCase{R"({"game_path": "x", "download_speed_limit": -1})", false},
        ReadCase{R"({"game_path": "x", "download_speed_limit": 1.5})", false},
        ReadCase{R"({"game_path": "x", "download_speed_limit": 1e3})", false},
        ReadCase{R"({"game_path": null})", false}, ReadCase{R"({"auto_update_addons": "true"})", false},
        ReadCase{R"({"game_path": "a", "game_path": "b"})", false},
        // Other members are ignored whatever they hold.
        ReadCase{R"({"game_path":"/g","theme":{"a":1,"a":2}})", true, "/g"},
        ReadCase{R"({"theme": 1, "game_path": "/g", "theme": [2]})", true, "/g"},
        ReadCase{R"({"game_path": "/g", "x": {"game_path": 1, "game_path": 2}})", true, "/g"},
        ReadCase{R"({"game_path": "/g", "x": [18446744073709551616, {"a": 1, "a": 2}]})", true, "/g"},
        ReadCase{R"({"game_path": "/a", "n": 18446744073709551616, "game_path": "/b"})", false},
        ReadCase{kDeepWithin.c_str(), true, "/g"}, ReadCase{kDeepBeyond.c_str(), false},
        ReadCase{"\xEF\xBB\xBF{\"game_path\": \"x\"}", false}, ReadCase{R"({"game_path": "x"} {})", false},
        ReadCase{R"(["game_path"])", false}, ReadCase{"", false}, ReadCase{"{\"game_path\": \"\xC3\x28\"}", false}));

TEST(SettingsFile, ExactLayoutAndRoundTrip) {
  Settings settings{.game_path = "C:\\Игры\\\"Emberfall\"",
                    .auto_update_addons = false,
                    .skip_browser_confirm = true,
                    .download_speed_limit = 1048576};
  const std::string text = settings_file_text(settings);
  // Members are indented by two spaces, non-ASCII text is written as it is, and no line break
  // follows the last brace. In the path, the backslash before the quote becomes two and the quote
  // gains its own, giving three in a row. An unset pending archive leaves no member behind.
  EXPECT_EQ(text,
            "{\n"
            "  \"game_path\": \"C:\\\\Игры\\\\\\\"Emberfall\\\"\",\n"
            "  \"auto_update_addons\": false,\n"
            "  \"skip_browser_confirm\": true,\n"
            "  \"download_speed_limit\": 1048576\n"
            "}");
  auto back = parse_settings_file(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->game_path, settings.game_path);
  EXPECT_EQ(back->download_speed_limit, settings.download_speed_limit);
}

TEST(SettingsFile, APendingArchiveRoundTripsAndOnlyItIsDroppedWhenUnreadable) {
  const PendingArchive pending{
      .url = "https://cdn/Клиент.zip", .dest_dir = "/home/p/Загрузки", .size = 42, .sha256 = "ab", .downloaded = 7};
  const std::string text = settings_file_text(Settings{.game_path = "/g", .pending_archive = pending});
  // The progress count is never written to the file, so it reads back as 0 and the expected copy
  // below is reset to match.
  EXPECT_EQ(text.find("downloaded"), std::string::npos) << text;
  auto back = parse_settings_file(text);
  ASSERT_TRUE(back.has_value());
  PendingArchive stored = pending;
  stored.downloaded = 0;
  EXPECT_EQ(back->pending_archive, stored);
  EXPECT_EQ(back->game_path, "/g");

  // The cases cover a value that is no object, an absent sha256, a negative size and a url of the
  // wrong type. In the last one both archives are readable but the member is repeated; that drops
  // the archive, whereas a repeated game_path would refuse the whole file.
  const char* unreadable[] = {
      R"({"game_path": "/g", "pending_archive": null})",
      R"({"game_path": "/g", "pending_archive": [1]})",
      R"({"game_path": "/g", "pending_archive": {"url": "u", "dest_dir": "d", "size": 1}})",
      R"({"game_path": "/g", "pending_archive": {"url": "u", "dest_dir": "d", "size": -1, "sha256": ""}})",
      R"({"game_path": "/g", "pending_archive": {"url": 1, "dest_dir": "d", "size": 1, "sha256": ""}})",
      R"({"pending_archive": {"url": "u", "dest_dir": "d", "size": 1, "sha256": ""}, "game_path": "/g",
          "pending_archive": {"url": "v", "dest_dir": "d", "size": 1, "sha256": ""}})",
  };
  for (const char* file : unreadable) {
    auto read = parse_settings_file(file);
    // The file as a whole must stay readable, otherwise a damaged archive would also cost the
    // player the game path.
    ASSERT_TRUE(read.has_value()) << file;
    EXPECT_EQ(read->game_path, "/g") << file;
    EXPECT_FALSE(read->pending_archive.has_value()) << file;
  }
}

struct SettingsOnDisk : testing::Test {
  static inline const std::filesystem::path& config_home = test::process_config_home();
  // Removes whatever an earlier test saved, so that each test sees only the files it makes itself.
  void SetUp() override { std::filesystem::remove_all(config_home / "EmberfallLauncher"); }
};

TEST_F(SettingsOnDisk, BrokenFileGivesDefaultsAndStaysUntilSaved) {
  const auto path = settings_file_path();
  EXPECT_EQ(path, config_home / "EmberfallLauncher" / "settings.json");
  test::write_file(path, R"({"game_path": "x", "download_speed_limit": -1})");
  // The path in the file is valid by itself, but the negative limit refuses the whole text, so the
  // default comes back and not "x".
  EXPECT_EQ(load_settings().game_path, "");
  EXPECT_EQ(test::read_file(path), R"({"game_path": "x", "download_speed_limit": -1})");
}

TEST_F(SettingsOnDisk, ConcurrentUpdatesKeepEveryChange) {
  // Each thread owns one field; interleaved load-modify-save would lose some.
  std::thread game([] {
    // The change is passed as a function so that loading, changing and saving can happen as one
    // step inside update_settings.
    for (int i = 1; i <= 200; ++i) update_settings([&](Settings& s) { s.game_path = std::to_string(i); });
  });
  std::thread limit([] {
    for (std::uint64_t i = 1; i <= 200; ++i) update_settings([&](Settings& s) { s.download_speed_limit = i; });
  });
  game.join();
  limit.join();
  const Settings final_settings = load_settings();
  // Both fields must end at 200: each thread's last value has to survive any later save by the
  // other thread.
  EXPECT_EQ(final_settings.game_path, "200");
  EXPECT_EQ(final_settings.download_speed_limit, 200u);
  // No temporary files are left beside the settings file.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(config_home / "EmberfallLauncher")) {
    ++entries;
  }
  // The one entry is the settings file itself.
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsOnDisk, SaveReplacesWholeFileAtomically) {
  const auto path = settings_file_path();
  // The old file is 4098 bytes. Writing over it in place without truncating would leave its tail
  // behind, which the exact comparison below would show.
  test::write_file(path, std::string(4096, ' ') + "{}");  // longer than what replaces it
  save_settings_file(Settings{.game_path = "g"});
  EXPECT_EQ(load_settings().game_path, "g");
  EXPECT_EQ(test::read_file(path), settings_file_text(Settings{.game_path = "g"}));
}

}  // namespace
}  // namespace launcher
