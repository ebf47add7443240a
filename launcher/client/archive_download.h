#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/host.h"
#include "launcher/client/resumable_fetch.h"
#include "launcher/client/transfer_failure.h"

namespace launcher {

// Reported at most every half second while the body arrives.
struct ArchiveProgress {
  std::uint64_t downloaded = 0;  // bytes in the file, those from before included
  std::uint64_t total = 0;       // 0 when unknown
  double speed = 0;              // bytes per second since the last report
  double remaining = 0;          // seconds
  double percent = 0;
};

struct ArchiveDownloadEnd {
  bool paused = false;
  std::string destination;  // the file written
};

struct ArchiveReports {
  std::function<void(const ArchiveProgress&)> on_progress;
  std::function<void(const RetryNotice&)> on_retry;
  // Once the answer is in, before a byte is written: `total` is the file's
  // size as the server tells it (0: not told), `present` the bytes kept in
  // the file. A failure returned (too little free space) ends the download
  // there.
  std::function<std::optional<TransferFailure>(const std::string& destination, std::uint64_t total,
                                               std::uint64_t present)>
      on_size;
};

// Downloads url into dest_dir, continuing from what the destination already
// holds (or a partial file an older launcher named with the URL's query),
// and after a broken connection (resumable_fetch.h). A destination
// that another download is writing is refused. With a SHA-256 the file is
// hashed as it streams (what it held before first); a whole file that does
// not match is deleted and fails with checksum_mismatch.
asio::awaitable<std::expected<ArchiveDownloadEnd, TransferFailure>> download_resumable(
    std::string url, std::string dest_dir, std::optional<std::string> sha256, ArchiveReports reports, Context& ctx);

// The file name a URL gives: what follows the last "/" of the part before
// any "?" or "#", verbatim (no percent-decoding). Nothing for a name that
// would lead out of the folder.
std::optional<std::string> file_name_from_url(std::string_view url);

// The bytes a download of url into dest_dir would continue from: the size
// of the file it writes, else of the one an older launcher named with this
// URL's query; 0 when there is none.
std::uint64_t archive_bytes_present(std::string_view url, const std::string& dest_dir);

}  // namespace launcher
