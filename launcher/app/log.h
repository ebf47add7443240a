#pragma once

// The launcher's log lines: one formatter for every line, and one writer per
// process that the program sets up at start-up (the log file). Until then,
// and in tests that set none, lines go nowhere.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace launcher {

enum class LogLevel { info, warning, error };

// "2026-12-16T06:37:09.123Z": UTC to the millisecond.
std::string utc_timestamp(std::chrono::system_clock::time_point at);

// "2026-12-16T06:37:09.123Z INFO message": UTC time to the millisecond, the
// level, and the message kept on one line (line breaks become spaces), each
// URL in it without its query, fragment and user information
// (url_redaction.h).
std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view message);

// Takes each formatted line (without its line break). Set once, before other
// threads start; the writer itself must be safe from any thread.
void set_log_writer(std::function<void(std::string_view line)> writer);

// Never fails: a line that cannot be written is lost, and nothing else.
void write_log(LogLevel level, std::string_view message);

}  // namespace launcher
