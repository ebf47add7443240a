#include "fuzz/scratch_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

extern char** environ;

namespace launcher::fuzz {

namespace {

// Every later input would leave more behind, so the fuzzer stops instead.
[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "fuzz scratch folder: %s\n", why.c_str());
  std::abort();
}

// rm walks trees of any depth; the library's walk holds a descriptor per
// level and runs out of them in the deepest trees an archive can make.
bool remove_with_rm(const std::filesystem::path& path) {
  std::string target = path.string();
  char rm[] = "rm", flags[] = "-rf", end[] = "--";
  char* argv[] = {rm, flags, end, target.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "emberfall-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) give_up("cannot make " + pattern);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error && !remove_with_rm(path_)) give_up("cannot remove " + path_.string() + ": " + error.message());
}

}  // namespace launcher::fuzz
