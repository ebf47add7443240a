/*
 * Starts the headless host with its standard input and output on pipes and exchanges one JSON
 * value per line with it. A call writes a numbered line, and waiting for its answer reads lines
 * until that number turns up, putting the others aside for later waits and for event queries.
 * Nothing reads in the background, so output is taken in only while a caller waits for an answer
 * or a line. Closing the input comes first at shutdown, then a wait, then a kill.
 */
#include "tests/support/headless_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace launcher::test {

namespace {

// Later assignments win: inherited variables, then the configuration folders, then the test's own.
// The split is at the first equals sign, so "A=b=c" gives A the value "b=c".
std::vector<std::string> environment_with(const HeadlessProcess::Options& options) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals != std::string_view::npos) vars[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  if (!options.config_home.empty()) {
    vars["XDG_CONFIG_HOME"] = options.config_home.string();
    // The log too stays inside the test's folder unless a test places it.
    vars["XDG_STATE_HOME"] = (options.config_home / "state").string();
  }
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

HeadlessProcess::HeadlessProcess(Options options) {
  // A host that died must fail the test, not kill it with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
  // end of its own input, it would never see that input end. The copies made by dup2 below don't
  // carry the flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);

  std::vector<std::string> args{EMBERFALL_HEADLESS_PATH};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // These arrays point into the strings of `args` and `env`, which must not change before the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env = environment_with(options);
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);

  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_fd_ = to_child[1];
  out_fd_ = from_child[0];
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
}

HeadlessProcess::~HeadlessProcess() {
  close_input();
  // The closed input is the host's cue to end; one still running after ten seconds is killed and
  // then reaped, so that no zombie stays behind.
  if (!exit_status_ && wait_exit(10s) == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

void HeadlessProcess::send(const Json& line) { send_raw(line.dump()); }

// The newline ends the message, so the line itself must not contain one. A pipe may take only part
// of the text, hence the loop.
void HeadlessProcess::send_raw(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(in_fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write to the headless host");
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

int HeadlessProcess::start_call(std::string_view cmd, Json args) {
  const int id = next_id_++;
  send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  return id;
}

// Answers may come in any order. If the answer to call 1 arrives during a wait for call 2, it is
// put aside and a later wait for call 1 finds it here without reading.
Json HeadlessProcess::wait_answer(int id, std::chrono::milliseconds timeout) {
  for (auto it = other_lines_.begin(); it != other_lines_.end(); ++it) {
    if (it->contains("id") && (*it)["id"] == id) {
      Json found = std::move(*it);
      other_lines_.erase(it);
      return found;
    }
  }
  // One deadline covers all the lines read, so a stream of events can't prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer to call " + std::to_string(id) + " in time");
    auto line = read_line(left);
    if (!line) throw std::runtime_error("no answer to call " + std::to_string(id) + " in time");
    if (line->contains("id") && (*line)["id"] == id) return *line;
    other_lines_.push_back(std::move(*line));
  }
}

// Looks only at lines put aside by `wait_answer` and leaves them there, so a repeated query
// returns them again. Lines a caller took through `read_line` are not included.
std::vector<Json> HeadlessProcess::events(std::string_view name) const {
  std::vector<Json> found;
  for (const auto& line : other_lines_) {
    if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
  }
  return found;
}

std::optional<Json> HeadlessProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line already received is returned
    // even with a zero timeout. Bytes after the newline stay for the next call, as does a partial
    // line when time runs out.
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return Json::parse(line);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{.fd = out_fd_, .events = POLLIN};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::read(out_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A read of zero means the output has ended; an unfinished last line is not returned.
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void HeadlessProcess::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  // Marks the descriptor as closed, so that the destructor doesn't close a number that may since
  // have been reused.
  in_fd_ = -1;
}

int HeadlessProcess::wait_exit(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so the status is kept for later calls.
  if (exit_status_) return *exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace launcher::test
