#pragma once

// A tmpfs of the test's own: a really small disk for the cases where the
// space runs out. Mounting needs root (the tests run as root here); a test
// skips, saying why, where it is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace launcher::test {

class SmallFileSystem {
 public:
  // Mounts a tmpfs of size (as mount's "size=" takes it, e.g. "1m") on the
  // folder, which must exist.
  SmallFileSystem(std::filesystem::path mount_point, const std::string& size);
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem();

  bool mounted() const { return refusal_.empty(); }
  // Why the mount was refused; empty once mounted.
  const std::string& refusal() const { return refusal_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Every file and folder on it, relative and sorted; a file with its size.
  std::vector<std::string> contents() const;
  // Removes everything on it.
  void clear() const;

 private:
  std::filesystem::path path_;
  std::string refusal_;
};

// A test with a 1 MiB disk of its own beside a folder on the ordinary one.
struct SmallDisk : testing::Test {
  TempDir dir;
  SmallFileSystem disk{made(dir / "disk"), "1m"};

  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  }
  static std::filesystem::path made(std::filesystem::path folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }
};

}  // namespace launcher::test
