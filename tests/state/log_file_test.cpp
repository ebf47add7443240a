/*
 * Checks the size-limited log: appending and rotating, reading the newest lines back across the
 * files, and the format of a line. Most tests write lines of a fixed length, so that the place of
 * every rotation can be worked out by hand. They then compare the files on disk and what
 * last_log_lines joins from them, oldest line first.
 */
#include "launcher/state/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/log.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string numbered(int n) {
  std::string line = "line " + std::to_string(n);
  line.resize(19, '.');  // 20 bytes with its line break
  return line;
}

TEST(LogFile, RotatesBeforePassingTheLimitAndKeepsTheNewestFiles) {
  TempDir dir;
  const auto path = dir / "logs" / "launcher.log";  // the folder is made on the first line
  // The file count includes the current one: with 3, only the rotated files 1 and 2 may exist.
  LogFile log(path, {.rotate_at = 100, .files = 3});
  for (int n = 1; n <= 17; ++n) log.append(numbered(n));

  // Five lines fill a file: 1-5, 6-10 and 11-15 went to the rotated files
  // in turn, the oldest of them dropped; 16-17 are in the current one.
  EXPECT_EQ(test::read_file(path), numbered(16) + "\n" + numbered(17) + "\n");
  // A file may reach the limit exactly; the rotation comes with the line that would pass it.
  EXPECT_EQ(fs::file_size(rotated_log_path(path, 1)), 100u);
  EXPECT_TRUE(test::read_file(rotated_log_path(path, 1)).starts_with(numbered(11) + "\n"));
  EXPECT_TRUE(test::read_file(rotated_log_path(path, 2)).starts_with(numbered(6) + "\n"));
  EXPECT_FALSE(fs::exists(rotated_log_path(path, 3)));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The last lines reach back through the rotated files, oldest first.
  std::vector<std::string> kept;
  for (int n = 6; n <= 17; ++n) kept.push_back(numbered(n));
  EXPECT_EQ(last_log_lines(path, 100), kept);
  // Seven lines are the two in the current file and all five of the newest rotated one.
  EXPECT_EQ(last_log_lines(path, 7), std::vector<std::string>(kept.end() - 7, kept.end()));
  EXPECT_EQ(last_log_lines(path, 1), std::vector<std::string>{numbered(17)});
}

TEST(LogFile, KeepsWhatAnEarlierRunWrote) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  test::write_file(path, numbered(1) + "\n" + numbered(2) + "\n" + numbered(3) + "\n" + numbered(4) + "\n");
  LogFile log(path, {.rotate_at = 100, .files = 2});
  log.append(numbered(5));
  log.append(numbered(6));
  EXPECT_EQ(test::read_file(path), numbered(6) + "\n");
  EXPECT_EQ(last_log_lines(path, 10).front(), numbered(1));
}

TEST(LogFile, LinesFromManyThreadsStayWholeThroughRotations) {
  TempDir dir;
  const auto path = dir / "launcher.log";
  constexpr std::size_t kLine = 301;                         // with its line break
  LogFile log(path, {.rotate_at = 10 * kLine, .files = 3});  // ten lines a file
  std::vector<std::thread> writers;
  for (char t = 'a'; t < 'e'; ++t) {
    // The letter is captured by value because the loop goes on changing it; the log is shared by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&log, t] {
      for (int n = 0; n < 200; ++n) log.append(std::string(kLine - 1, t));
    });
  }
  for (auto& writer : writers) writer.join();
  for (const auto& file : {path, rotated_log_path(path, 1), rotated_log_path(path, 2)}) {
    // Four threads write 800 lines, which is exactly 80 files of ten, so even the current file
    // ends full.
    EXPECT_EQ(fs::file_size(file), 10 * kLine) << file;
  }
  const auto lines = last_log_lines(path, 1000);
  EXPECT_EQ(lines.size(), 30u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), kLine - 1);
    // Each thread repeats its own letter, so a line with two different letters would be a mix of
    // two writers.
    EXPECT_EQ(line.find_first_not_of(line.front()), std::string::npos);
  }
}

TEST(LogFile, ALogThatCannotBeWrittenIsSkipped) {
  TempDir dir;
  test::write_file(dir / "not-a-folder", "");
  // The parent is a regular file, so neither the folder nor the log can be created, and append
  // must return without throwing.
  const auto path = dir / "not-a-folder" / "launcher.log";
  LogFile log(path);
  log.append("lost");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(last_log_lines(path, 10).empty());
}

TEST(LogLine, OneFormatForEveryLine) {
  using namespace std::chrono;
  // 2026-12-16T06:37:09.123Z
  const system_clock::time_point at{seconds(1797403029) + milliseconds(123)};
  EXPECT_EQ(format_log_line(at, LogLevel::info, "get_settings 0 ms: ok"),
            "2026-12-16T06:37:09.123Z INFO get_settings 0 ms: ok");
  EXPECT_EQ(format_log_line(at, LogLevel::warning, "retry"), "2026-12-16T06:37:09.123Z WARN retry");
  // A text with line breaks stays one line of the log.
  EXPECT_EQ(format_log_line(at + milliseconds(5), LogLevel::error, "first\nsecond\r\n"),
            "2026-12-16T06:37:09.128Z ERROR first second  ");
}

}  // namespace
}  // namespace launcher
