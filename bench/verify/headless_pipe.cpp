/*
 * Runs the headless program as a child process and exchanges JSON with it over two pipes, one
 * value per line. The constructor ties the pipes to the child's standard input and output;
 * send_line writes requests, and read_answer gathers output in buffer_ until a complete line
 * without an "event" key appears. Ids are not compared, so answers pair with requests by order
 * alone.
 */
#include "bench/verify/headless_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace bench {

HeadlessPipe::HeadlessPipe(const std::filesystem::path& config_home) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the dup2 copies on 0 and 1 lack
  // the flag and survive.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

  std::vector<std::string> env{"XDG_CONFIG_HOME=" + config_home.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*entry);
  }
  // These pointers reach into env's strings, so env must not change until the spawn is done.
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string program = EMBERFALL_HEADLESS_PATH;
  char* argv[] = {program.data(), nullptr};
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
}

// Closing in_fd_ first ends the child's input; waitpid then blocks, without a timeout, until it
// exits.
HeadlessPipe::~HeadlessPipe() {
  ::close(in_fd_);
  ::close(out_fd_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void HeadlessPipe::send_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    // A pipe may take only part of a long line, so the rest is retried.
    const ssize_t written = ::write(in_fd_, rest.data(), rest.size());
    if (written <= 0) throw std::runtime_error("write to headless host failed");
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

launcher::Json HeadlessPipe::read_answer() {
  for (;;) {
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      auto line = launcher::Json::parse(buffer_.substr(0, end));
      // One read can bring several lines; whatever follows this newline stays for the next pass or
      // call.
      buffer_.erase(0, end + 1);
      if (!line.contains("event")) return line;
      continue;
    }
    char chunk[65536];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got <= 0) throw std::runtime_error("headless host ended");
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

launcher::Json HeadlessPipe::call(std::string_view cmd, const launcher::Json& args) {
  send_line(launcher::Json{{"id", 1}, {"cmd", cmd}, {"args", args}}.dump());
  return read_answer();
}

std::uint64_t HeadlessPipe::bytes_read() const {
  std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

}  // namespace bench
