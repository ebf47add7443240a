#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/thread_annotations.h"
#include "launcher/platform/file.h"

namespace launcher {

// A log on disk: lines appended to one file which, before it would grow past
// a size, is renamed to "<name>.1" (the older ones move up to "<name>.2" and
// so on, the oldest dropped). Safe from any thread. A line that cannot be
// written is skipped; the next line tries again.
struct LogLimits {
  std::uint64_t rotate_at = std::uint64_t{1} << 20;
  unsigned files = 3;  // the current file and the older ones kept
};

class LogFile {
 public:
  explicit LogFile(std::filesystem::path path, LogLimits limits = {});

  // One line, without its line break.
  void append(std::string_view line) EXCLUDES(mutex_);

 private:
  bool open() REQUIRES(mutex_);
  void rotate() REQUIRES(mutex_);

  const std::filesystem::path path_;
  const LogLimits limits_;
  Mutex mutex_;
  platform::File file_ GUARDED_BY(mutex_);
  std::uint64_t size_ GUARDED_BY(mutex_) = 0;
};

// The file's older copy: "<path>.<n>".
std::filesystem::path rotated_log_path(const std::filesystem::path& path, unsigned n);

// The last `count` lines of the log at path, oldest first, reaching into the
// rotated files when the current one holds fewer.
std::vector<std::string> last_log_lines(const std::filesystem::path& path, std::size_t count, unsigned files = 3);

}  // namespace launcher
