/*
 * Spawns a program with its output on a pipe, collects everything it prints, waits for it and
 * turns the exit status into a value or an error. stdin is /dev/null, so a tool that asks a
 * question sees end of file instead of hanging.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/app/os_error.h"

namespace launcher::test {

namespace {

std::string joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& word : argv) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

Result<std::string> run_command(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes on
  // 1 and 2 do not inherit the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failure(joined(argv) + ": " + last_system_error_text());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // A copy, because posix_spawnp wants writable strings. argv must hold at least the program's
  // name.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return failure(joined(argv) + ": " + system_error_text(spawned));
  }
  std::string output;
  char buffer[4096];
  // The pipe is drained before waitpid, or a child with much output would block on a full pipe.
  // End of file comes only because the parent closed its write end above.
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure too. On success the output is returned untouched, final
  // newline included.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return failure(joined(argv) + ": " + (output.empty() ? "failed" : output));
  }
  return output;
}

}  // namespace launcher::test
