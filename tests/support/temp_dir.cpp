/*
 * Gives tests a folder that vanishes with its object, one configuration folder per process, and
 * helpers that read or write a whole file and throw on failure.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace launcher::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "emberfall-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so each filesystem call here takes an error_code.
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because changing permissions would follow them to targets outside this
    // folder. The change comes before increment() descends, so a folder that was unreadable can be
    // entered.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

const std::filesystem::path& process_config_home() {
  static const TempDir dir;  // removed when the process ends, after every test
  [[maybe_unused]] static const bool exported = ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1) == 0;
  return dir.path();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Missing parent folders are created, so tests can write nested paths directly.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace launcher::test
