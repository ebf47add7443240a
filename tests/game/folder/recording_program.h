#pragma once

// Small programs written by the tests and started by the launcher: shell
// scripts that record how they were started, so that a test sees a real
// process start (working folder, arguments, PID, standard output).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::test {

struct ProgramRecord {
  std::string working_folder;
  std::vector<std::string> arguments;
  pid_t pid = -1;
  std::string standard_output;  // what fd 1 points at
};

// Writes an executable script that records itself into `record` and then
// sleeps for `sleep_seconds` (0: ends at once), keeping its PID.
void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& record,
                             int sleep_seconds);

// Waits until the record exists and reads it.
std::optional<ProgramRecord> wait_for_record(const std::filesystem::path& record,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

bool process_alive(pid_t pid);                                    // running, not a zombie
bool process_gone(pid_t pid, std::chrono::milliseconds timeout);  // no longer exists at all (reaped)
void end_process(pid_t pid);

}  // namespace launcher::test
