/*
 * Gives tests a real process to observe. A generated shell script notes how it was started, and
 * the test waits for that note, then uses the PID in it to watch or kill the process. The record
 * file is the only channel between the two, so the script's line order and the reader's must
 * change together. Process state is read from /proc.
 */
#include "tests/game/folder/recording_program.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace launcher::test {

void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& record,
                             int sleep_seconds) {
  // The script writes beside the record and renames at the end, so a record that exists is already
  // complete.
  const std::string partial = record.string() + ".partial";
  std::string script =
      "#!/bin/sh\n"
      "out=$(readlink /proc/$$/fd/1)\n"
      "{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"$$\"; echo \"$out\"; } > '" +
      partial + "'\n" + "mv '" + partial + "' '" + record.string() + "'\n";
  // exec replaces the shell, so the recorded PID stays valid for the sleeping process.
  if (sleep_seconds > 0) script += "exec /bin/sleep " + std::to_string(sleep_seconds) + "\n";
  write_file(program, script);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec);
}

std::optional<ProgramRecord> wait_for_record(const std::filesystem::path& record, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream in(read_file(record));
  ProgramRecord result;
  std::string line;
  std::getline(in, result.working_folder);
  std::getline(in, line);
  const int count = std::stoi(line);
  for (int i = 0; i < count; ++i) {
    std::getline(in, line);
    result.arguments.push_back(line);
  }
  std::getline(in, line);
  result.pid = static_cast<pid_t>(std::stol(line));
  std::getline(in, result.standard_output);
  return result;
}

namespace {

std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ')', so the last one counts: "7
  // (a) b) S 1" gives 'S'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

}  // namespace

bool process_alive(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z' && *state != 'X';
}

bool process_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A zombie still has its stat entry, so this waits until the parent has reaped it.
  while (process_state(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void end_process(pid_t pid) {
  // kill() with 0 or -1, the default PID of a record, would signal a whole group of processes.
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace launcher::test
