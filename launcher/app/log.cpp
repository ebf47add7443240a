/*
 * Turns a level and a message into one timestamped line and hands it to the writer kept for the
 * whole process. write_log reads the clock, format_log_line joins the time, the level and the
 * redacted message, and the function held by writer() receives the result.
 */
#include "launcher/app/log.h"

#include <cstdio>
#include <ctime>

#include "launcher/app/url_redaction.h"

namespace launcher {

namespace {

std::function<void(std::string_view)>& writer() {
  static std::function<void(std::string_view)> instance;
  return instance;
}

// An error leaves the switch for the shared return, so a value outside the enum also reads as
// ERROR.
const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARN";
    case LogLevel::error:
      break;
  }
  return "ERROR";
}

}  // namespace

std::string utc_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since_epoch = at.time_since_epoch();
  const std::time_t seconds = duration_cast<std::chrono::seconds>(since_epoch).count();
  // The remainder within the second: 61,500 ms since the epoch gives 61 seconds and 500 here.
  const auto millis = duration_cast<milliseconds>(since_epoch).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return stamp;
}

std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view message) {
  std::string line = utc_timestamp(at);
  line += ' ';
  line += level_name(level);
  line += ' ';
  for (const char c : text_without_url_secrets(message)) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

void set_log_writer(std::function<void(std::string_view line)> write) { writer() = std::move(write); }

void write_log(LogLevel level, std::string_view message) {
  // Calling an empty std::function would throw, and leaving here also saves the formatting.
  const auto& write = writer();
  if (!write) return;
  try {
    write(format_log_line(std::chrono::system_clock::now(), level, message));
  } catch (...) {  // NOLINT(bugprone-empty-catch): the log never fails the work it describes
  }
}

}  // namespace launcher
