// free_space on a tmpfs of the test's own.

#include "launcher/platform/free_space.h"

#include <gtest/gtest.h>

#include "tests/platform/small_file_system.h"

namespace launcher {
namespace {

using test::SmallDisk;

constexpr std::uint64_t kDisk = 1048576;

TEST_F(SmallDisk, MeasuresTheFileSystemAtTheNearestFolderThatExists) {
  const auto empty = platform::free_space(disk / "Game/Data/patch.mpq");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->available, kDisk);

  test::write_file(disk / "held.bin", std::string(400'000, 'x'));
  // A file in the way of a path is where it is measured.
  for (const char* path : {"", "Game", "held.bin", "held.bin/below"}) {
    const auto space = platform::free_space(disk / path);
    ASSERT_TRUE(space) << path << ": " << space.error().text();
    EXPECT_EQ(space->available, kDisk - 401'408) << path;  // tmpfs takes whole 4 KiB pages
    EXPECT_EQ(space->file_system, empty->file_system) << path;
  }

  const auto elsewhere = platform::free_space(dir / "Game");
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  EXPECT_NE(elsewhere->file_system, empty->file_system);
}

}  // namespace
}  // namespace launcher
