#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::test {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// One XDG_CONFIG_HOME for the whole test process, set before the first
// lookup: the system caches the folder on first use, so every fixture of a
// test program must share it.
const std::filesystem::path& process_config_home();

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace launcher::test
