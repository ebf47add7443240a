/*
 * Appends lines to a size-limited log and reads the newest ones back across the rotated copies.
 * append opens the file when it is needed, rotates it when the next line would not fit, then
 * writes; open and rotate share the handle and size with it under its mutex. last_log_lines works
 * from paths alone and takes no lock.
 */
#include "launcher/state/log_file.h"

#include <algorithm>

#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"

namespace launcher {

namespace {

constexpr unsigned kLogFileMode = 0600;

// The lines of one file's text; a last line without its break still counts.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // With no break left, end is npos and substr takes the whole rest. A break at the very end
    // adds no empty line: "a\n" gives one line, "a\n\n" two.
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::filesystem::path rotated_log_path(const std::filesystem::path& path, unsigned n) {
  return path.native() + "." + std::to_string(n);
}

LogFile::LogFile(std::filesystem::path path, LogLimits limits) : path_(std::move(path)), limits_(limits) {}

bool LogFile::open() {
  auto opened = platform::File::open(path_, platform::OpenFor::appending);
  if (!opened) {
    if (!platform::make_folders(path_.parent_path())) return false;
    opened = platform::File::create_private(path_, kLogFileMode);
  }
  if (!opened) return false;
  auto info = opened->info();
  if (!info) return false;
  file_ = std::move(*opened);
  size_ = info->size;
  return true;
}

void LogFile::rotate() {
  (void)file_.close();
  // 0 or 1 keeps no older copy; returning here also keeps files - 1 below from wrapping at 0.
  if (limits_.files <= 1) {
    (void)platform::remove_file(path_);
    return;
  }
  (void)platform::remove_file(rotated_log_path(path_, limits_.files - 1));
  // Highest number first, so that each rename finds its target name already vacated. With files =
  // 3, ".2" is removed, ".1" becomes ".2", and the current file then becomes ".1".
  for (unsigned n = limits_.files - 1; n > 1; --n) {
    (void)platform::rename_file(rotated_log_path(path_, n - 1), rotated_log_path(path_, n));
  }
  (void)platform::rename_file(path_, rotated_log_path(path_, 1));
}

void LogFile::append(std::string_view line) {
  std::string text(line);
  text += '\n';
  MutexLock lock(mutex_);
  if (!file_.is_open() && !open()) return;
  // Another launcher may share the file: its size is taken afresh, so
  // neither of them lets it grow past the limit for long.
  if (auto info = file_.info()) size_ = info->size;
  // An empty file is never rotated, so a line longer than the limit is still written, alone. With
  // a limit of 100 and 90 bytes on disk, 10 more bytes fit and 11 rotate.
  if (size_ > 0 && size_ + text.size() > limits_.rotate_at) {
    rotate();
    if (!open()) return;
  }
  if (file_.write_all(text)) {
    size_ += text.size();
  } else {
    (void)file_.close();  // reopened for the next line
  }
}

std::vector<std::string> last_log_lines(const std::filesystem::path& path, std::size_t count, unsigned files) {
  std::vector<std::string> lines;
  for (unsigned n = 0; n < files && lines.size() < count; ++n) {
    auto text = platform::read_whole_file(n == 0 ? path : rotated_log_path(path, n));
    if (!text) break;
    auto older = lines_of(*text);
    // For count = 5 with 2 lines in the current file and 10 in ".1", the second round takes the
    // last 3 of those 10 and puts them in front.
    const std::size_t take = std::min(count - lines.size(), older.size());
    lines.insert(lines.begin(), std::make_move_iterator(older.end() - static_cast<std::ptrdiff_t>(take)),
                 std::make_move_iterator(older.end()));
  }
  return lines;
}

}  // namespace launcher
