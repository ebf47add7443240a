// FileInfoReader answers as file_info does for every path, whether the
// folder it keeps open is the path's own or not.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/platform/file_info.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

std::string described(const platform::OsResult<platform::FileInfo>& info) {
  if (!info) return info.error().text();
  return std::to_string(static_cast<int>(info->kind)) + " " + std::to_string(info->size) + " " +
         std::to_string(info->modified);
}

TEST(FileInfoReader, AnswersAsFileInfoForEveryPath) {
  test::TempDir dir;
  test::write_file(dir / "game" / "Data" / "a.bin", "aaa");
  test::write_file(dir / "game" / "Data" / "b.bin", "bbbbb");
  test::write_file(dir / "game" / "Data" / "sub" / "c.bin", "c");
  test::write_file(dir / "game" / "file", "f");
  test::write_file(dir / "elsewhere" / "moved" / "d.bin", "dddd");
  fs::create_directory_symlink(dir / "elsewhere" / "moved", dir / "game" / "Moved");
  fs::create_symlink(dir / "game" / "Data" / "a.bin", dir / "game" / "Data" / "link.bin");
  fs::create_symlink(dir / "nowhere", dir / "game" / "Data" / "dangling.bin");

  const std::string game = (dir / "game").string();
  // In this order the reader moves between folders, comes back to them,
  // and meets folders it cannot open more than once.
  const char* paths[] = {
      "/Data/a.bin", "/Data/b.bin",  "/Data/missing.bin", "/Data/link.bin", "/Data/dangling.bin", "/Data/sub/c.bin",
      "/Data/a.bin", "/Moved/d.bin", "/Missing/x.bin",    "/Missing/y.bin", "/file/x.bin",        "/file/y.bin",
      "/Data/sub/",  "/Data/sub",    "/Data//b.bin",      "/locked/e.bin",
  };
  platform::FileInfoReader reader;
  for (const char* relative : paths) {
    const std::string path = game + relative;
    EXPECT_EQ(described(reader.info(path)), described(platform::file_info(path.c_str()))) << relative;
  }
  EXPECT_EQ(described(reader.info(game + "/Data/b.bin")).substr(0, 4), "0 5 ");
}

}  // namespace
}  // namespace launcher
