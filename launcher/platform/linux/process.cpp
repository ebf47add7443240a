// Process start on Linux: posix_spawn (no shell) into a new session with the
// standard streams on /dev/null, and a thread that reaps the child so that
// no zombie stays behind. Windows executables go through Wine.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/app/os_error.h"
#include "launcher/platform/process.h"

namespace launcher::platform {

namespace {

constexpr std::string_view kWineProgram = "wine";
constexpr std::string_view kWineMissingText =
    "Wine не найден: для запуска программ Windows установите Wine (программа wine должна быть в PATH)";

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in an absolute folder along PATH. An empty or
// relative entry would be looked up again from the game folder the program
// starts in, where a file of that name is the game's, not the system's.
std::optional<std::string> find_on_path(std::string_view name) {
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = folder + "/" + std::string(name);
    if (folder.starts_with('/') && is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie after it
    // ends until the launcher exits.
  }
}

int spawn_detached(const std::string& executable, std::vector<std::string> arguments,
                   const std::optional<std::filesystem::path>& working_folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (working_folder) posix_spawn_file_actions_addchdir_np(&actions, working_folder->c_str());
  // Nothing of the launcher's (pipes to the page host, sockets) may leak.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A session of its own: closing the launcher's terminal or session does
  // not take the program down. Signal handling starts from the defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error == 0) reap_in_background(pid);
  return error;
}

}  // namespace

bool is_windows_executable(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO of that name must not hang the launcher.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  char mark[2] = {};
  const bool windows =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::read(fd, mark, 2) == 2 && mark[0] == 'M' && mark[1] == 'Z';
  ::close(fd);
  return windows;
}

Result<> start_program(const std::filesystem::path& program,
                       const std::optional<std::filesystem::path>& working_folder) {
  std::error_code ignored;
  // Wine resolves a relative path against the new working folder; keep it
  // pointing at the same file.
  std::filesystem::path absolute = std::filesystem::absolute(program, ignored);
  if (absolute.empty()) absolute = program;

  int error = 0;
  if (is_windows_executable(absolute)) {
    const auto wine = find_on_path(kWineProgram);
    if (!wine) return failure(std::string(kWineMissingText));
    error = spawn_detached(*wine, {std::string(kWineProgram), absolute.string()}, working_folder);
  } else {
    error = spawn_detached(absolute.string(), {absolute.string()}, working_folder);
  }
  if (error != 0) return failure(system_error_text(error));
  return {};
}

}  // namespace launcher::platform
