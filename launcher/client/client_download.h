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
#include "launcher/client/resumable_fetch.h"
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
  std::optional<double> eta_seconds;  // nothing until the speed is known
};

struct ClientFilesDone {
  std::size_t files = 0;
  // Fetched by this call: of a continued file, the rest only; of a file
  // rebuilt from its older copy, its block map and the missing ranges.
  std::uint64_t bytes = 0;
  double seconds = 0;
  // Copied from older copies of the files, when any file was rebuilt.
  std::optional<std::uint64_t> bytes_reused;
};

// files_done files are complete; `unfinished` lists the others by their
// place in the list, those begun (which continue from their .part) included.
struct ClientFilesPaused {
  std::size_t files_done = 0;
  std::vector<std::size_t> unfinished;
};

// The file at failed_file failed after files_done others were complete;
// busy fails before any.
struct ClientFilesFailed {
  std::size_t files_done = 0;
  std::size_t failed_file = 0;
  TransferFailure failure;
};

// A file waits to be tried again after the network failed it.
struct ClientFileRetry {
  std::string path;
  RetryNotice notice;
};

using ClientFilesEnd = std::variant<ClientFilesDone, ClientFilesPaused, ClientFilesFailed>;

struct ClientFilesReports {
  std::function<void(const ClientFilesProgress&)> on_progress;
  std::function<void(const ClientFileRetry&)> on_retry;
};

// Fetches the files into game_path, several at once (up to 16 streams on
// one HTTP/2 connection, else 6 HTTP/1.1 connections), each through its
// .part file (part_file.h) with retries (resumable_fetch.h), under one
// speed limit for all and the pause. A file with a published SHA-256 is
// verified as it streams and entered in the hash cache. A file with a block
// map whose older copy is in place is rebuilt from that copy, fetching only
// the ranges that changed (docs/block-map.md), and fetched whole when the
// map or the server fails that. files must outlive the download.
asio::awaitable<ClientFilesEnd> download_client_files(const std::vector<FileToDownload>& files, std::string game_path,
                                                      ClientFilesReports reports, Context& ctx);

}  // namespace launcher
