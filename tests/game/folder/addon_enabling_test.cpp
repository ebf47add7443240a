// force_enable_addons: the list rewrite as a table of texts, and the walk
// over the account folders through the headless host.

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/game/addon_list_text.h"
#include "launcher/game/utf8_text.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::HeadlessProcess;
using test::TempDir;

// Also fixes the order in which missing entries are appended, and that the text ends without a
// line break.
constexpr const char* kAllEnabled = "Cinderpass: enabled\nLonevault: enabled\nHearthhome: enabled";

// One rewrite: the list's text before and what is expected back.
struct ListCase {
  const char* what;
  std::string before;
  std::optional<std::string> after;  // nothing: left as it is
};

TEST(AddonListText, Rewrites) {
  // The rows pin these rules: names and states match whatever the case of their ASCII letters,
  // with white space around the line ignored; the first entry for an addon decides; missing addons
  // are appended in a fixed order. A list that needs a change comes back with plain line feeds,
  // while one that needs none yields no text at all, even if it has Windows line breaks.
  const std::vector<ListCase> cases = {
      {"empty list", "", kAllEnabled},
      {"windows line breaks, one disabled", "Cinderpass: disabled\r\nOtherAddon: enabled\r\n",
       "Cinderpass: enabled\nOtherAddon: enabled\nLonevault: enabled\nHearthhome: enabled"},
      {"already enabled in other case with blanks",
       "  cinderPASS: ENABLED \r\n\tLONEVAULT: enabled\r\nhearthhome: Enabled\u00A0\u3000\r\n", std::nullopt},
      {"colon without a blank is not an entry", "Cinderpass:disabled\nLonevault: enabled\nHearthhome: enabled",
       "Cinderpass:disabled\nLonevault: enabled\nHearthhome: enabled\nCinderpass: enabled"},
      {"only the first entry counts",
       "Lonevault: enabled\nLonevault: disabled\nCinderpass: enabled\nHearthhome: enabled", std::nullopt},
      {"first disabled entry switched, later one kept",
       "Hearthhome: disabled\nHearthhome: disabled\nCinderpass: enabled\nLonevault: enabled",
       "Hearthhome: enabled\nHearthhome: disabled\nCinderpass: enabled\nLonevault: enabled"},
      {"blank lines and a last line without a break are kept", "\n\nA: enabled\nLonevault: disabled",
       "\n\nA: enabled\nLonevault: enabled\nCinderpass: enabled\nHearthhome: enabled"},
      {"lone carriage return stays inside the line", "X\rY\nCinderpass: disabled\r",
       "X\rY\nCinderpass: enabled\nLonevault: enabled\nHearthhome: enabled"},
      {"non-ASCII letters are not folded", "Cınderpass: enabled\nLonevault: enabled\nHearthhome: enabled",
       "Cınderpass: enabled\nLonevault: enabled\nHearthhome: enabled\nCinderpass: enabled"},
      {"zero-width space is no white space", "\u200BCinderpass: enabled\nLonevault: enabled\nHearthhome: enabled",
       "\u200BCinderpass: enabled\nLonevault: enabled\nHearthhome: enabled\nCinderpass: enabled"},
  };
  for (const auto& c : cases) {
    // Comparing the optionals tells "nothing to write" apart from a returned text that happens to
    // equal the input.
    EXPECT_EQ(enable_in_house_addons(c.before), c.after) << c.what;
  }
}

TEST(Utf8Text, ValidityAndReplacement) {
  EXPECT_TRUE(is_valid_utf8("Ёжик \u00A0 \U0001F600"));
  // Overlong forms, a surrogate, a value past U+10FFFF, a lead byte without its continuation, a
  // stray continuation byte and a byte UTF-8 never uses.
  for (std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
  }
  // The literal is split because b is a hex digit: written in one piece, the escape would swallow
  // it. Each bad byte here becomes one replacement character.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b\xC3"),
            "a\uFFFDb\uFFFD");
  // Only the ends are trimmed; the blank between x and y stays.
  EXPECT_EQ(trim_unicode_white_space("\u2028\t x y\u3000\r"), "x y");
  EXPECT_EQ(trim_unicode_white_space(" \u00A0 "), "");
}

// Member order matters: accounts is built from game, and host is started with the path of config.
// Destruction runs the other way, so the host is gone before its folders are removed. The account
// folder itself is not created here, which lets a test start without one.
struct ForceEnableAddons : testing::Test {
  TempDir config;
  TempDir game;
  fs::path accounts = game / "WTF" / "Account";
  HeadlessProcess host{{.config_home = config.path()}};

  // Goes through the host's own save_settings call, so the path arrives as a setting would. A
  // failed assertion leaves only this helper, not the calling test.
  void set_game_path() { ASSERT_EQ(host.call("save_settings", {{"gamePath", game.path().string()}})["answer"], true); }
};

TEST_F(ForceEnableAddons, WalksTheAccountFolders) {
  // Two lists should change, FIRST and SECOND. Each of the others breaks one condition: no list
  // present, the SavedVariables folder, a list one level too deep, invalid UTF-8, or a list lying
  // directly in the account root.
  const std::string windows_list = "Cinderpass: disabled\r\nOther: enabled\r\n";
  test::write_file(accounts / "FIRST" / "AddOns.txt", windows_list);
  test::write_file(accounts / "SECOND" / "AddOns.txt", "");
  fs::create_directories(accounts / "NOLIST");
  test::write_file(accounts / "SavedVariables" / "AddOns.txt", "Cinderpass: disabled\n");
  test::write_file(accounts / "FIRST" / "Realm" / "AddOns.txt", "Cinderpass: disabled\n");
  // The disabled entry would call for a rewrite, so the untouched bytes below show that the whole
  // file is passed over because of the bad byte.
  test::write_file(accounts / "BROKEN" / "AddOns.txt", "Cinderpass: disabled\n\xFF\n");
  test::write_file(accounts / "AddOns.txt", "not in an account folder\n");
  set_game_path();

  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 2}}));
  EXPECT_EQ(test::read_file(accounts / "FIRST" / "AddOns.txt"),
            "Cinderpass: enabled\nOther: enabled\nLonevault: enabled\nHearthhome: enabled");
  EXPECT_EQ(test::read_file(accounts / "SECOND" / "AddOns.txt"), kAllEnabled);
  // A missing list is not created, whereas the empty one in SECOND is filled with all three
  // entries.
  EXPECT_FALSE(fs::exists(accounts / "NOLIST" / "AddOns.txt"));
  EXPECT_EQ(test::read_file(accounts / "SavedVariables" / "AddOns.txt"), "Cinderpass: disabled\n");
  EXPECT_EQ(test::read_file(accounts / "FIRST" / "Realm" / "AddOns.txt"), "Cinderpass: disabled\n");
  EXPECT_EQ(test::read_file(accounts / "BROKEN" / "AddOns.txt"), "Cinderpass: disabled\n\xFF\n");
  EXPECT_EQ(test::read_file(accounts / "AddOns.txt"), "not in an account folder\n");

  // Once enabled, nothing changes any more.
  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 0}}));
}

TEST_F(ForceEnableAddons, LinkedAccountFolderCounts) {
  TempDir elsewhere;
  test::write_file(elsewhere / "AddOns.txt", "");
  fs::create_directories(accounts);
  // The walk has to follow the link to see a folder here; the result is read at its real location.
  fs::create_directory_symlink(elsewhere.path(), accounts / "LINKED");
  set_game_path();
  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 1}}));
  EXPECT_EQ(test::read_file(elsewhere / "AddOns.txt"), kAllEnabled);
}

// The list is rewritten as the player keeps it: a linked list stays a link
// (its target gets the new text) and the permissions stay.
TEST_F(ForceEnableAddons, LinkedListAndPermissionsStay) {
  TempDir elsewhere;
  test::write_file(elsewhere / "shared.txt", "Cinderpass: disabled\n");
  fs::create_directories(accounts / "LINKED");
  fs::create_symlink(elsewhere / "shared.txt", accounts / "LINKED" / "AddOns.txt");
  test::write_file(accounts / "PRIVATE" / "AddOns.txt", "");
  // Set before the call, so that a list replaced by a new file with default permissions would be
  // noticed.
  fs::permissions(accounts / "PRIVATE" / "AddOns.txt", fs::perms::owner_read | fs::perms::owner_write);
  set_game_path();

  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 2}}));
  // Replacing the list by renaming a new file over it would turn the link into a plain file and
  // leave shared.txt with the old text.
  EXPECT_TRUE(fs::is_symlink(accounts / "LINKED" / "AddOns.txt"));
  EXPECT_EQ(test::read_file(elsewhere / "shared.txt"), kAllEnabled);
  EXPECT_EQ(test::read_file(accounts / "PRIVATE" / "AddOns.txt"), kAllEnabled);
  EXPECT_EQ(fs::status(accounts / "PRIVATE" / "AddOns.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// A writable list in a folder that takes no new file is written in place.
// Tests run as root, whom only the immutable attribute keeps out.
TEST_F(ForceEnableAddons, ListInAClosedFolderIsWrittenInPlace) {
  const fs::path folder = accounts / "CLOSED";
  test::write_file(folder / "AddOns.txt", "Cinderpass: disabled\n");
  // On a folder the immutable attribute blocks creating, renaming and removing entries, yet the
  // contents of a file already in it can still be written.
  const std::string chattr = "chattr +i '" + folder.string() + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "no immutable attribute on this file system";
  // Clears the attribute however the test body ends. As a local it is destroyed before the
  // fixture's members, so the temporary folder can be removed again.
  struct Reopen {
    std::string folder;
    ~Reopen() { EXPECT_EQ(std::system(("chattr -i '" + folder + "'").c_str()), 0); }
  } reopen{folder.string()};
  set_game_path();

  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 1}}));
  EXPECT_EQ(test::read_file(folder / "AddOns.txt"), kAllEnabled);
}

TEST_F(ForceEnableAddons, SkippedWithoutAccounts) {
  // Three stages: without a game path the answer is a bare skip, with a path but no account folder
  // it also carries a reason, and with a plain file in the folder's place the walk finds nothing
  // and reports zero fixed.
  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"skipped", true}}));
  set_game_path();
  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"skipped", true}, {"reason", "no WTF/Account"}}));
  test::write_file(accounts, "a file, not a folder");
  EXPECT_EQ(host.call("force_enable_addons")["answer"], (Json{{"fixed", 0}}));
}

}  // namespace
}  // namespace launcher
