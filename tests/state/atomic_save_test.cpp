// The settings file and the hash cache are replaced in one step, as the
// player keeps them: through a link, with their permissions, and without
// temporaries piling up from saves that were killed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/state/hash_cache.h"
#include "launcher/state/settings_store.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

struct SavedFile {
  const char* name;
  std::function<void()> save;
  std::string saved_text;
};

const Settings kSettings{.game_path = "/games/Emberfall"};
const HashCache kCache{{"Data\\a", {.size = 1, .modified = 2, .sha256 = "x"}}};

std::vector<SavedFile> saved_files() {
  return {{"settings.json", [] { save_settings_file(kSettings); }, settings_file_text(kSettings)},
          {"hash_cache.json",
           [] {
             auto lock = lock_hash_cache();
             save_hash_cache(kCache, lock);
           },
           hash_cache_file_text(kCache)}};
}

// A process id that was just in use and no longer is.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

struct AtomicSave : testing::Test {
  static inline const fs::path& config_home = test::process_config_home();
  fs::path data = config_home / "EmberfallLauncher";
  test::TempDir elsewhere;
  void SetUp() override {
    fs::remove_all(data);
    fs::create_directories(data);
  }
};

TEST_F(AtomicSave, LinkedFileIsRewrittenWhereTheLinkLeads) {
  for (const SavedFile& file : saved_files()) {
    // A chain of two links, each relative to its own folder.
    test::write_file(elsewhere / "real.json", "old");
    fs::create_symlink("real.json", elsewhere / "first.json");
    fs::create_symlink((elsewhere / "first.json").lexically_relative(data), data / file.name);
    file.save();
    EXPECT_TRUE(fs::is_symlink(data / file.name)) << file.name;
    EXPECT_TRUE(fs::is_symlink(elsewhere / "first.json")) << file.name;
    EXPECT_EQ(test::read_file(elsewhere / "real.json"), file.saved_text) << file.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), {}), 2) << "no temporary left";
    fs::remove(data / file.name);
    fs::remove(elsewhere / "first.json");
  }
}

TEST_F(AtomicSave, PermissionsStay) {
  for (const SavedFile& file : saved_files()) {
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
      test::write_file(data / file.name, "old");
      fs::permissions(data / file.name, mode);
      file.save();
      EXPECT_EQ(test::read_file(data / file.name), file.saved_text) << file.name;
      EXPECT_EQ(fs::status(data / file.name).permissions(), mode) << file.name;
    }
  }
}

TEST_F(AtomicSave, TemporariesOfEndedSavesAreRemoved) {
  const std::string ended = std::to_string(ended_process());
  const std::string running = std::to_string(::getppid());
  for (const SavedFile& file : saved_files()) {
    const std::string name = file.name;
    const std::string stale = name + ".tmp-" + ended + "-3";
    const std::string kept[] = {
        name + ".tmp-" + running + "-0",  // a save in progress elsewhere
        name + ".tmp-" + ended + "-x",    // not a name our saves give
        name + ".tmp-" + ended,
        "other.json.tmp-" + ended + "-0",
    };
    test::write_file(data / stale, "left by a killed save");
    for (const std::string& entry : kept) test::write_file(data / entry, "");
    file.save();
    EXPECT_FALSE(fs::exists(data / stale)) << stale;
    for (const std::string& entry : kept) EXPECT_TRUE(fs::exists(data / entry)) << entry;
    EXPECT_EQ(test::read_file(data / file.name), file.saved_text);
  }
}

}  // namespace
}  // namespace launcher
