/*
 * Ties each event name to the type of its payload and sends the two to the page. Progress records
 * defined with the download and verification code get their wire names from WireLayout
 * specializations, while the records defined here carry their own members. An Event constant fixes
 * the payload type at compile time; emit encodes the record and passes it to the host under the
 * event's name. Retries have an overload of their own that writes to the log before sending.
 */
#pragma once

// The events the page listens for: each a name and the record its payload
// is encoded from.

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/app/answer_encoder.h"
#include "launcher/app/host.h"
#include "launcher/app/log.h"
#include "launcher/client/archive_download.h"
#include "launcher/client/client_download.h"
#include "launcher/client/client_verification.h"

namespace launcher {

// An explicit specialization has to be declared before the first use that would instantiate the
// general template, so code that encodes this record needs this header included first.
template <>
struct WireLayout<ClientFilesProgress> {
  static constexpr auto members = std::tuple{
      member("file_index", &ClientFilesProgress::file_index),
      member("total_files", &ClientFilesProgress::total_files),
      member("current_file", &ClientFilesProgress::current_file),
      member("downloaded_bytes", &ClientFilesProgress::downloaded_bytes),
      member("total_bytes", &ClientFilesProgress::total_bytes),
      member("speed", &ClientFilesProgress::speed),
      member("percent", &ClientFilesProgress::percent),
      member("eta_seconds", &ClientFilesProgress::eta_seconds),
  };
};

// The count goes out as files here but as files_done in ClientFilesDoneAnswer, so the page reads
// two names for it.
template <>
struct WireLayout<ClientFilesDone> {
  static constexpr auto members = std::tuple{
      member("files", &ClientFilesDone::files),
      member("bytes", &ClientFilesDone::bytes),
      member("seconds", &ClientFilesDone::seconds),
      added_member("bytes_reused", &ClientFilesDone::bytes_reused),
  };
};

// These names are not those of ClientFilesProgress: downloaded and total here, downloaded_bytes
// and total_bytes there.
template <>
struct WireLayout<ArchiveProgress> {
  static constexpr auto members = std::tuple{
      member("downloaded", &ArchiveProgress::downloaded), member("total", &ArchiveProgress::total),
      member("speed", &ArchiveProgress::speed),           member("remaining", &ArchiveProgress::remaining),
      member("percent", &ArchiveProgress::percent),
  };
};

template <>
struct WireLayout<CheckProgress> {
  static constexpr auto members = std::tuple{
      member("checked", &CheckProgress::checked),
      member("total", &CheckProgress::total),
  };
};

struct DownloadedFile {
  std::string path;
  static constexpr auto members = std::tuple{member("path", &DownloadedFile::path)};
};

struct ExtractStatus {
  std::string status;
  static constexpr auto members = std::tuple{member("status", &ExtractStatus::status)};
};

// A download waits to try a file again after the network failed it.
struct TransferRetry {
  std::string path;
  unsigned attempt = 0;
  double wait_seconds = 0;
  std::string reason;
  static constexpr auto members = std::tuple{
      member("path", &TransferRetry::path),
      member("attempt", &TransferRetry::attempt),
      member("wait_seconds", &TransferRetry::wait_seconds),
      member("reason", &TransferRetry::reason),
  };
};

// P is used only as a type. The object holds just a view of the name, so the name must outlive it,
// as the string literals below do.
template <class P>
struct Event {
  using Payload = P;
  std::string_view name;
};

// The page listens by these strings: changing one here alone leaves its listener without events,
// and the compiler cannot notice.
inline constexpr Event<ClientFilesProgress> kClientUpdateProgress{"client-update-progress"};
inline constexpr Event<ClientFilesDone> kClientUpdateComplete{"client-update-complete"};
inline constexpr Event<ArchiveProgress> kDownloadProgress{"download-progress"};
inline constexpr Event<DownloadedFile> kDownloadComplete{"download-complete"};
inline constexpr Event<CheckProgress> kUpdateCheckProgress{"update-check-progress"};
inline constexpr Event<ExtractStatus> kExtractProgress{"extract-progress"};
inline constexpr Event<TransferRetry> kTransferRetry{"transfer-retry"};

// P is deduced from the event and the payload alike, so a record that does not belong to the event
// fails to compile. A braced payload takes its type from the event alone: with kDownloadComplete,
// {.path = p} becomes a DownloadedFile.
template <class P>
void emit(const Host& host, const Event<P>& event, const P& payload) {
  host.emit(event.name, encode_answer(payload));
}

// A retry goes to the log too, with its reason: the player's report of a
// slow download is explained there.
inline void emit(const Host& host, const Event<TransferRetry>& event, const TransferRetry& payload) {
  // One decimal is enough for the log: 1.5 gives "1.5" and 12 gives "12.0". The payload keeps the
  // unrounded number. A complete line reads "retry 2 of a.bin in 1.5 s: " and then the reason.
  char wait[32];
  std::snprintf(wait, sizeof wait, "%.1f", payload.wait_seconds);
  write_log(LogLevel::warning, "retry " + std::to_string(payload.attempt) + " of " + payload.path + " in " + wait +
                                   " s: " + payload.reason);
  // For a TransferRetry this overload wins over the template, which therefore does not run;
  // without this line the page would not hear of the retry.
  host.emit(event.name, encode_answer(payload));
}

}  // namespace launcher
