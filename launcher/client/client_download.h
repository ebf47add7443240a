#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/app/host.h"
#include "launcher/client/client_files.h"
#include "launcher/client/transfer_failure.h"

namespace launcher {

// Reported at most every 300 ms while a body arrives.
struct ClientFilesProgress {
  std::size_t file_index = 0;  // from 1
  std::size_t total_files = 0;
  std::string current_file;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  double speed = 0;  // bytes per second since the last report
  double percent = 0;
  std::optional<double> eta_seconds;  // seconds left, none until estimated
};

struct ClientFilesDone {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
};

// Files before files_done are complete; the rest are still to fetch.
struct ClientFilesPaused {
  std::size_t files_done = 0;
};

// The file at files_done failed; busy fails before any.
struct ClientFilesFailed {
  std::size_t files_done = 0;
  TransferFailure failure;
};

using ClientFilesEnd = std::variant<ClientFilesDone, ClientFilesPaused, ClientFilesFailed>;

// Fetches the files one after another into game_path, with progress, the
// speed limit and pause. files must outlive the download.
asio::awaitable<ClientFilesEnd> download_client_files(const std::vector<FileToDownload>& files, std::string game_path,
                                                      std::function<void(const ClientFilesProgress&)> on_progress,
                                                      Context& ctx);

}  // namespace launcher
