// OutputTree: files written below a folder through the player's links, and
// never in place of the folder itself.

#include "launcher/platform/archive_files.h"

#include <gtest/gtest.h>

#include "launcher/platform/fault_injection.h"

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

Result<> write_entry(platform::OutputTree& tree, const std::vector<std::string>& components) {
  auto file = tree.create_file(components);
  if (!file) return failure(file.error());
  return file->write("new");
}

struct LinkCase {
  const char* label;
  const char* link;     // made below the root
  const char* link_to;  // below the folder elsewhere: "Data" and "file" exist, "missing" does not
  std::vector<std::string> entry;
  const char* error;    // empty when the entry is written
  const char* written;  // below the folder elsewhere: where the entry's bytes land
};

TEST(OutputTreeLinks, PlayersLinksAreFollowedButNeverGivenATarget) {
  const LinkCase cases[] = {
      {"folder moved to another disk", "Data", "Data", {"Data", "common.MPQ"}, "", "Data/common.MPQ"},
      {"new folders below a linked one", "Data", "Data", {"Data", "sub", "deep.txt"}, "", "Data/sub/deep.txt"},
      {"linked file is rewritten where it lies", "a.bin", "file", {"a.bin"}, "", "file"},
      {"dangling link as a folder",
       "Data",
       "missing",
       {"Data", "x"},
       "No such file or directory (os error 2)",
       nullptr},
      {"dangling link as the file", "a.bin", "missing", {"a.bin"}, "No such file or directory (os error 2)", nullptr},
      {"link to a file as a folder", "Data", "file", {"Data", "x"}, "Not a directory (os error 20)", nullptr},
      {"link to a folder as the file", "a.bin", "Data", {"a.bin"}, "Is a directory (os error 21)", nullptr},
  };
  for (const LinkCase& c : cases) {
    test::TempDir dir;
    const fs::path elsewhere = dir / "elsewhere";
    test::write_file(elsewhere / "Data" / "common.MPQ", "old");
    test::write_file(elsewhere / "file", "old");
    fs::create_directories(dir / "game");
    fs::create_symlink(elsewhere / c.link_to, dir / "game" / c.link);

    platform::OutputTree tree(dir / "game");
    const auto done = write_entry(tree, c.entry);
    EXPECT_EQ(done ? "" : done.error(), c.error) << c.label;
    EXPECT_TRUE(fs::is_symlink(dir / "game" / c.link)) << c.label;
    if (c.written != nullptr) {
      EXPECT_EQ(test::read_file(elsewhere / c.written), "new") << c.label;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "missing"))) << c.label;
    if (*c.error != '\0') {
      EXPECT_EQ(test::read_file(elsewhere / "Data" / "common.MPQ"), "old") << c.label;
      EXPECT_EQ(test::read_file(elsewhere / "file"), "old") << c.label;
    }
  }
}

// A name that cleaned down to nothing names the root, which stays a folder
// whether it exists yet or not.
TEST(OutputTreeRoot, NoComponentsNeverMakeTheRootAFile) {
  test::TempDir dir;
  for (const bool exists : {false, true}) {
    const fs::path root = dir / (exists ? "existing" : "missing");
    if (exists) fs::create_directories(root);
    platform::OutputTree tree(root);
    const auto file = tree.create_file({});
    ASSERT_FALSE(file.has_value()) << root;
    EXPECT_EQ(file.error(), "Is a directory (os error 21)");
    EXPECT_EQ(fs::symlink_status(root).type(), exists ? fs::file_type::directory : fs::file_type::not_found) << root;
  }
}

// Scratch bytes land in the file they are written to, range for range, and
// a failing write is reported as the file's own; the scratch file itself
// never shows in the root, and a missing root is not made for it.
TEST(OutputTreeScratch, RangesAreWrittenAsTheFilesOwnBytes) {
  test::TempDir dir;
  EXPECT_EQ(platform::OutputTree(dir / "missing").create_scratch_file().error(),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "missing"));

  fs::create_directories(dir / "root");
  platform::OutputTree tree(dir / "root");
  auto scratch = tree.create_scratch_file();
  ASSERT_TRUE(scratch.has_value()) << scratch.error();
  EXPECT_EQ(scratch->append("hello ").value_or(99), 0u);
  EXPECT_EQ(scratch->append("world").value_or(99), 6u);
  EXPECT_TRUE(fs::is_empty(dir / "root"));

  auto file = tree.create_file(std::vector<std::string>{"out.txt"});
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->write(*scratch, 3, 6).has_value());
  EXPECT_TRUE(file->write("!").has_value());
  EXPECT_EQ(test::read_file(dir / "root" / "out.txt"), "lo wor!");

  const platform::InjectedFault full = platform::InjectedFault::short_write((dir / "root" / "full.txt").string());
  auto other = tree.create_file(std::vector<std::string>{"full.txt"});
  ASSERT_TRUE(other.has_value());
  const auto written = other->write(*scratch, 0, 11);
  EXPECT_EQ(written ? "" : written.error(), "No space left on device (os error 28)");
  EXPECT_EQ(test::read_file(dir / "root" / "full.txt"), "hello");
}

}  // namespace
}  // namespace launcher
