// Files the launcher saves whole (settings, hash cache, add-on lists) and
// the folder it deletes, with the disk failing under them: the old content
// stays whole, no temporary is left, and a failure the command reports
// carries the system's text.

#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/platform/fault_injection.h"
#include "launcher/state/hash_cache.h"
#include "tests/client/verification/digest.h"
#include "tests/platform/command_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::FileOperation;
using platform::InjectedFault;

// One way a save can fail; pattern is completed by the saved file's name.
struct SaveFault {
  const char* what;
  FileOperation operation;
  const char* pattern;  // "%" stands for the saved file's path
  int error;            // 0: a short write, then ENOSPC
};

// In the order a save goes: create the temporary, write it, flush it, rename it. The first four
// faults match the temporary's name, the last the saved file's own path.
const SaveFault kSaveFaults[] = {
    {"temporary not created", FileOperation::open, "%.tmp-*", ENOSPC},
    {"disk full mid-write", FileOperation::write, "%.tmp-*", 0},
    {"write fails", FileOperation::write, "%.tmp-*", EIO},
    {"flush fails", FileOperation::sync, "%.tmp-*", EIO},
    {"rename refused", FileOperation::rename, "%", EACCES},
};

// Completes the pattern and arms the fault, which lasts as long as the returned object, so callers
// must keep it in a variable. For a file /c/settings.json, "%.tmp-*" becomes
// "/c/settings.json.tmp-*".
InjectedFault arm(const SaveFault& fault, const fs::path& saved) {
  std::string pattern = fault.pattern;
  // Each pattern must hold a "%": without one, find gives npos and replace throws.
  pattern.replace(pattern.find('%'), 1, saved.string());
  if (fault.error == 0) return InjectedFault::short_write(pattern);
  return InjectedFault(fault.operation, pattern, fault.error);
}

struct SavedFiles : testing::Test {
  // Declared before commands so that the folder is destroyed after them.
  test::TempDir game;
  test::InProcessCommands commands;

  // The settings file is shared by the whole process, so each test first stores its own game
  // folder, with no fault armed yet.
  void SetUp() override { ASSERT_EQ(commands.call("save_settings", {{"gamePath", game.path().string()}}), true); }
};

TEST_F(SavedFiles, SettingsKeepTheirOldContent) {
  const std::string before = test::read_file(test::settings_file());
  for (const auto& fault : kSaveFaults) {
    auto armed = arm(fault, test::settings_file());
    const Json answer = commands.call("save_settings", {{"downloadSpeedLimit", 4096}});
    EXPECT_TRUE(answer.value("error", "").starts_with("Не удалось сохранить настройки: ")) << fault.what << answer;
    // Shows that the save really ran into the fault; a pattern that matched nothing would
    // otherwise prove nothing about it.
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    EXPECT_EQ(test::read_file(test::settings_file()), before) << fault.what;
    EXPECT_EQ(test::entries_containing(test::settings_file().parent_path(), ".tmp-"), std::vector<std::string>())
        << fault.what;
  }
  // The refused limit must not live on in the launcher's answers either: still 0, not 4096.
  EXPECT_EQ(commands.call("get_settings")["download_speed_limit"], 0);
}

// A chosen game folder that cannot be stored is not taken as chosen.
TEST_F(SavedFiles, ChosenGameFolderIsKeptOnlyWhenSaved) {
  const test::TempDir chosen;
  test::write_file(chosen / "Emberfall.exe", "MZ");
  commands.folder_to_pick = chosen.path().string();
  for (const auto& fault : kSaveFaults) {
    auto armed = arm(fault, test::settings_file());
    const Json answer = commands.call("select_game_folder");
    EXPECT_TRUE(answer.value("error", "").starts_with("Не удалось сохранить настройки: ")) << fault.what << answer;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
  }
  // After every failed save the folder stored by SetUp is still the one in use.
  EXPECT_EQ(commands.call("get_settings")["game_path"], game.path().string());
  // The same pick succeeds once no fault is armed, so the errors above came from saving and not
  // from the folder picked.
  EXPECT_EQ(commands.call("select_game_folder"), (Json{{"path", chosen.path().string()}}));
}

// The hash cache only spares work, so a failed save of it must not change the answer of the check
// or show up in it as an error.
TEST_F(SavedFiles, HashCacheSaveFailsQuietlyAfterAWholePass) {
  const fs::path cache = test::process_config_home() / "EmberfallLauncher" / "hash_cache.json";
  test::write_file(game / "Data" / "a.mpq", "content");
  // The first file is on the disk with this content, 7 bytes, and needs nothing. The second is
  // absent, so it alone makes up the expected answer: one file, 5 bytes.
  const Json files = {{{"path", "Data/a.mpq"}, {"sha256", test::sha256_hex("content")}, {"size", 7}},
                      {{"path", "Data/b.mpq"}, {"sha256", test::sha256_hex("other")}, {"size", 5}}};
  const Json expected = {{"needs_update", true},
                         {"files",
                          {{{"path", "Data/b.mpq"},
                            {"url", "https://cdn.test/Data/b.mpq"},
                            {"size", 5},
                            {"sha256", test::sha256_hex("other")}}}},
                         {"total_size", 5},
                         {"total_files", 1}};
  for (const auto& fault : kSaveFaults) {
    // Puts known content back before each fault, so that "{}" afterwards can only mean the failed
    // save left the file alone.
    test::write_file(cache, "{}");
    auto armed = arm(fault, cache);
    EXPECT_EQ(commands.call("check_client_updates", {{"files", files}, {"baseUrl", "https://cdn.test/"}}), expected)
        << fault.what;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    EXPECT_EQ(test::read_file(cache), "{}") << fault.what;
    EXPECT_EQ(test::entries_containing(cache.parent_path(), ".tmp-"), std::vector<std::string>()) << fault.what;
  }
}

TEST_F(SavedFiles, AddonListKeepsItsOldContent) {
  const fs::path list = game / "WTF" / "Account" / "PLAYER" / "AddOns.txt";
  const std::string before = "Cinderpass: disabled\n";
  test::write_file(list, before);
  for (const auto& fault : kSaveFaults) {
    auto armed = arm(fault, list);
    // Only a list that was written counts.
    EXPECT_EQ(commands.call("force_enable_addons"), (Json{{"fixed", 0}})) << fault.what;
    EXPECT_GT(armed.hits(), 0u) << fault.what;
    EXPECT_EQ(test::read_file(list), before) << fault.what;
    EXPECT_EQ(test::entries_containing(list.parent_path(), ".tmp-"), std::vector<std::string>()) << fault.what;
  }
}

// Stops the deletion at a file, at a folder inside and at the folder itself; each time the answer
// carries the system's text for the injected error and Cache is still there.
TEST_F(SavedFiles, FolderDeletionReportsTheFailureThatStoppedIt) {
  struct Case {
    const char* what;
    const char* pattern;
    int error;
    const char* answer;
  };
  const Case cases[] = {
      {"a file", "*/Cache/sub/b.bin", EACCES, "Не удалось удалить Cache: Permission denied (os error 13)"},
      {"a folder", "*/Cache/sub", EIO, "Не удалось удалить Cache: Input/output error (os error 5)"},
      {"the folder itself", "*/Cache", EBUSY, "Не удалось удалить Cache: Device or resource busy (os error 16)"},
  };
  for (const auto& c : cases) {
    // Made anew each round, since a deletion that stopped at a folder may already have removed
    // what was inside it.
    test::write_file(game / "Cache" / "sub" / "b.bin", "b");
    InjectedFault armed(FileOperation::remove, c.pattern, c.error);
    EXPECT_EQ(commands.call("delete_game_folder", {{"folderName", "Cache"}}), (Json{{"error", c.answer}})) << c.what;
    EXPECT_TRUE(fs::is_directory(game / "Cache")) << c.what;
  }
  // With no fault armed, the same command clears away whatever the last round left.
  EXPECT_EQ(commands.call("delete_game_folder", {{"folderName", "Cache"}}), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(game / "Cache"));
}

}  // namespace
}  // namespace launcher
