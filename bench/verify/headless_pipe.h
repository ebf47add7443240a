#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/app/json.h"

namespace bench {

// One emberfall-headless process with its data folder under config_home,
// driven over its line protocol.
class HeadlessPipe {
 public:
  explicit HeadlessPipe(const std::filesystem::path& config_home);
  HeadlessPipe(const HeadlessPipe&) = delete;
  HeadlessPipe& operator=(const HeadlessPipe&) = delete;
  ~HeadlessPipe();

  void send_line(std::string_view line);
  // The next line that is not an event.
  launcher::Json read_answer();
  launcher::Json call(std::string_view cmd, const launcher::Json& args);
  // Bytes the process has read through read() so far (rchar of /proc/PID/io).
  std::uint64_t bytes_read() const;

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

}  // namespace bench
