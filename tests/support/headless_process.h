#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/json.h"

namespace launcher::test {

using namespace std::chrono_literals;

// Drives one emberfall-headless process over its line protocol.
class HeadlessProcess {
 public:
  struct Options {
    std::filesystem::path config_home;                     // XDG_CONFIG_HOME of the process; the log in its state/
    std::vector<std::string> args;                         // e.g. {"--origin", "http://127.0.0.1:1234"}
    std::vector<std::pair<std::string, std::string>> env;  // more variables to set
  };

  explicit HeadlessProcess(Options options);
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;
  ~HeadlessProcess();

  void send(const Json& line);
  void send_raw(std::string_view line);

  // Starts a call and returns its id; wait_answer collects its answer line
  // ({"id": .., "answer": ..} or {"id": .., "refused": ..}).
  int start_call(std::string_view cmd, Json args = Json::object());
  Json wait_answer(int id, std::chrono::milliseconds timeout = 30s);
  Json call(std::string_view cmd, Json args = Json::object(), std::chrono::milliseconds timeout = 30s) {
    return wait_answer(start_call(cmd, std::move(args)), timeout);
  }

  // Every line read so far that was not taken by wait_answer, in order.
  const std::vector<Json>& other_lines() const { return other_lines_; }
  // Payloads of the events of this name read so far.
  std::vector<Json> events(std::string_view name) const;

  // Reads the next line; nothing when the time is up or the output ended.
  std::optional<Json> read_line(std::chrono::milliseconds timeout);

  void close_input();
  // Exit status after the process ends (-1 when it did not end in time).
  int wait_exit(std::chrono::milliseconds timeout = 30s);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::vector<Json> other_lines_;
  std::optional<int> exit_status_;
};

}  // namespace launcher::test
