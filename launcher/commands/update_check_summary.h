#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace launcher {

// What the last check_client_updates found, kept in memory for the
// diagnostics report.
struct UpdateCheckSummary {
  std::size_t files_checked = 0;
  std::size_t files_to_update = 0;
  std::uint64_t bytes_to_update = 0;
  bool full_check = false;  // every file hashed, the hash cache not consulted
  std::chrono::system_clock::time_point finished_at;
};

void remember_update_check(const UpdateCheckSummary& summary);
// Nothing until a check has answered in this process.
std::optional<UpdateCheckSummary> last_update_check();

}  // namespace launcher
