#pragma once

// Commands run in this process through the real command table, so that
// faults armed by the test (launcher/platform/fault_injection.h) reach them.
// The settings file and the launcher's temporary folder are the process's
// own; each test sets the game folder it works in.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/call_lane.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/runtime.h"
#include "tests/support/temp_dir.h"

namespace launcher::test {

// The folder the launcher takes for the system's temporary folder.
const std::filesystem::path& launcher_temporary_folder();
// The settings file every command of this process reads.
std::filesystem::path settings_file();

// The entries of a folder whose names contain mark.
std::vector<std::string> entries_containing(const std::filesystem::path& folder, std::string_view mark);

class InProcessCommands {
 public:
  explicit InProcessCommands(Config config = {.stall_timeout_ms = 2000});
  InProcessCommands(const InProcessCommands&) = delete;
  InProcessCommands& operator=(const InProcessCommands&) = delete;

  // The command's answer; a refused call fails the test.
  Json call(std::string_view name, const Json& args = Json::object());
  std::vector<Json> events(std::string_view name);
  bool exit_requested();

  // What the folder picker answers; nothing, as when the player cancels.
  std::optional<std::string> folder_to_pick;

 private:
  Config config_;
  Host host_;
  Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  Context ctx_{.runtime = runtime_, .host = host_, .config = config_};
  CallLane lane_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  bool exit_requested_ = false;
};

}  // namespace launcher::test
