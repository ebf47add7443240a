// download_client_files, pause_download, start_download and resume_download.

#include "launcher/commands/download_commands.h"

#include "launcher/app/runtime.h"
#include "launcher/client/archive_download.h"
#include "launcher/client/client_download.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/part_file.h"
#include "launcher/client/transfer_control.h"
#include "launcher/commands/events.h"
#include "launcher/commands/free_space_check.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/file_info.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

// What went wrong with a file, after "Ошибка загрузки …: ".
std::string failure_detail(const TransferFailure& failure) {
  // Reasons with a fixed wording return from the switch; the rest fall through to the description
  // the transfer gave. There is no default, so compilers that warn about unhandled enumerators can
  // point out a new reason.
  switch (failure.reason) {
    case TransferFailure::Reason::outside_game_folder:
      return texts::kPathOutsideGameFolder;
    case TransferFailure::Reason::unasked_part:
      return texts::kUnaskedPart;
    case TransferFailure::Reason::http_status:
      return texts::kHttpStatus + webapi::status_text(failure.status);
    case TransferFailure::Reason::checksum_mismatch:
      return texts::kChecksumMismatch;
    case TransferFailure::Reason::no_space:
    case TransferFailure::Reason::busy:
    case TransferFailure::Reason::bad_file_name:
    case TransferFailure::Reason::transfer:
      break;
  }
  return failure.description;
}

TransferRetry retry_event(std::string path, const RetryNotice& notice) {
  return TransferRetry{
      .path = std::move(path), .attempt = notice.attempt, .wait_seconds = notice.wait_seconds, .reason = notice.reason};
}

// Turns the three ways a client download can end into the page's answers. The indexes in end count
// into files, so files must be the very list the download was given, in the same order.
ClientFilesAnswer client_files_answer(const std::vector<FileToDownload>& files, const ClientFilesEnd& end) {
  if (const auto* done = std::get_if<ClientFilesDone>(&end)) {
    return ClientFilesDoneAnswer{.files_done = done->files, .bytes = done->bytes, .bytes_reused = done->bytes_reused};
  }
  if (const auto* paused = std::get_if<ClientFilesPaused>(&end)) {
    ClientFilesPausedAnswer answer{.files_done = paused->files_done};
    // The unfinished entries are returned whole, as they stand in the list, so the page can pass
    // them back to continue.
    for (const std::size_t index : paused->unfinished) answer.remaining_files.push_back(files[index]);
    return answer;
  }
  const auto& failed = std::get<ClientFilesFailed>(end);
  // Busy concerns the game folder and not one file, so this answer names no path and counts no
  // file as done.
  if (failed.failure.reason == TransferFailure::Reason::busy) {
    return ClientFilesErrorAnswer{.error = texts::kGameFolderBusy, .files_done = 0};
  }
  return ClientFilesErrorAnswer{
      .error = texts::kDownloadFailedOf + files[failed.failed_file].path + ": " + failure_detail(failed.failure),
      .files_done = failed.files_done};
}

// What the download adds to the disk: each file arrives as <file>.part
// beside the one it replaces, continuing what an interrupted one holds.
// A file rebuilt from its older copy needs the same: the old file stays
// whole until the part replaces it, and its block map comes first.
// Refused paths are left to the download, which answers for them.
std::vector<SpaceNeed> client_files_needs(const std::vector<FileToDownload>& files, const std::string& game_folder) {
  std::vector<SpaceNeed> needs;
  needs.reserve(files.size());
  for (const auto& file : files) {
    auto destination = game_file_path(game_folder, file.path);
    // Skipping is enough here, as a file without a destination adds nothing to the disk.
    if (!destination) continue;
    bool rebuilt = false;
    // A rebuild needs both a block map and a digest, and a regular file already at the
    // destination; otherwise the file counts as fetched whole.
    if (file.blocks && file.sha256) {
      const auto old = platform::file_info(*destination);
      rebuilt = old && old->kind == platform::FileKind::regular;
    }
    // The bytes of an interrupted .part that the download will continue.
    const std::uint64_t present = part_bytes_present(*destination, rebuilt);
    // The map takes room of its own, but only when a rebuild will read it.
    const std::uint64_t map = rebuilt ? file.blocks->size : 0;
    // With a size of 1000, 300 bytes present and a map of 50, the need is 750. The comparison
    // keeps the unsigned subtraction from wrapping when the part is larger than the file: then
    // only the map counts.
    needs.push_back(
        {.destination = std::move(*destination), .bytes = (file.size > present ? file.size - present : 0) + map});
  }
  return needs;
}

// The two names do the same: both continue from what the destination holds.
asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> download_archive(ArchiveDownloadArgs args,
                                                                                   Context& ctx) {
  // Comes before anything is read from the URL or written to disk, so a refusal leaves no trace in
  // the destination.
  if (auto allowed = gate_archive_download(ctx, args); !allowed) co_return error_answer(std::move(allowed.error()));
  // Used only to label retry events. A URL without a usable name gives an empty label here, and
  // the download itself reports bad_file_name.
  const std::string name = file_name_from_url(args.url).value_or(std::string());
  // The callbacks hold ctx and args by reference, so args must stay unmoved in this frame until
  // the download ends; the name is copied.
  ArchiveReports reports{
      .on_progress = [&ctx](const ArchiveProgress& progress) { emit(ctx.host, kDownloadProgress, progress); },
      .on_retry = [&ctx,
                   name](const RetryNotice& notice) { emit(ctx.host, kTransferRetry, retry_event(name, notice)); },
      .on_size = [&args](const std::string& destination, std::uint64_t total,
                         std::uint64_t present) -> std::optional<TransferFailure> {
        // The download and then its unpacking, which keeps the archive until the end.
        const std::uint64_t whole = args.size.value_or(total);
        // With 1000 bytes in all, 400 present and 3000 unpacked, 3600 are needed. If more is
        // present than the whole, the first term is 0 instead of wrapping. Without an unpacked
        // size only the download counts.
        const std::uint64_t needed = (whole > present ? whole - present : 0) + args.unpacked_size.value_or(0);
        auto shortage = space_shortage(destination, needed);
        if (!shortage) return std::nullopt;
        // Returning a failure from on_size is how the shortage reaches the end of the download,
        // which answers its description below.
        return TransferFailure{.reason = TransferFailure::Reason::no_space, .description = std::move(*shortage)};
      },
  };
  auto work =
      download_resumable(args.url, args.dest_dir, platform::expected_sha256(args.sha256), std::move(reports), ctx);
  auto end = co_await std::move(work);
  if (end) {
    // A paused download is a success too, but its file is not complete, so it is neither noted as
    // verified nor announced.
    if (!end->paused) {
      // Verified against the signed digest as it streamed: extract_archive need not hash it again.
      if (args.sha256) note_verified_archive(end->destination);
      emit(ctx.host, kDownloadComplete, DownloadedFile{.path = end->destination});
    }
    co_return ArchiveDownloadAnswer{.paused = end->paused};
  }
  // The texts here speak of the archive as a whole; reasons that break out get the general prefix
  // and the wording that failure_detail chooses.
  switch (end.error().reason) {
    case TransferFailure::Reason::busy:
      co_return error_answer(texts::kFileBusy);
    case TransferFailure::Reason::bad_file_name:
      co_return error_answer(texts::kBadFileNameInUrl + args.url);
    case TransferFailure::Reason::transfer:
    case TransferFailure::Reason::no_space:
      co_return error_answer(std::move(end.error().description));
    case TransferFailure::Reason::checksum_mismatch:
      co_return error_answer(texts::kArchiveDamaged);
    case TransferFailure::Reason::outside_game_folder:
    case TransferFailure::Reason::unasked_part:
    case TransferFailure::Reason::http_status:
      break;
  }
  co_return error_answer(texts::kDownloadFailed + failure_detail(end.error()));
}

}  // namespace

// Goes through the gate, the game folder and the free space in that order before any transfer, and
// each may end it with files_done 0. args.files is never moved, because the answer looks files up
// in it by index.
asio::awaitable<ClientFilesAnswer> download_client_files_command(DownloadClientFilesArgs args, Context& ctx) {
  if (auto allowed = gate_client_download(ctx, args.files); !allowed) {
    // Clears the flag that pause_download sets, so a pause meant for this refused download is not
    // left standing.
    PauseRequested.store(false);
    co_return ClientFilesErrorAnswer{.error = std::move(allowed.error()), .files_done = 0};
  }
  auto game_folder = configured_game_folder();
  if (!game_folder) {
    PauseRequested.store(false);
    co_return ClientFilesErrorAnswer{.error = std::move(game_folder.error()), .files_done = 0};
  }
  // The lambda reads args and game_folder by reference from another thread. Both live in this
  // frame, which stays suspended until the measuring is over, and game_folder is moved away only
  // after that.
  auto measure =
      run_blocking(ctx.runtime, [&] { return space_shortage(client_files_needs(args.files, *game_folder)); });
  auto shortage = co_await std::move(measure);
  if (shortage) co_return ClientFilesErrorAnswer{.error = std::move(*shortage), .files_done = 0};
  ClientFilesReports reports{
      .on_progress = [&ctx](const ClientFilesProgress& progress) { emit(ctx.host, kClientUpdateProgress, progress); },
      .on_retry =
          [&ctx](const ClientFileRetry& retry) {
            emit(ctx.host, kTransferRetry, retry_event(retry.path, retry.notice));
          },
  };
  auto work = download_client_files(args.files, std::move(*game_folder), std::move(reports), ctx);
  const ClientFilesEnd end = co_await std::move(work);
  // Only a complete download is announced. A paused or failed one is told by the answer alone.
  if (const auto* done = std::get_if<ClientFilesDone>(&end)) emit(ctx.host, kClientUpdateComplete, *done);
  co_return client_files_answer(args.files, end);
}

asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> start_download(ArchiveDownloadArgs args,
                                                                                 Context& ctx) {
  // The arguments move into download_archive's frame, where its callbacks refer to them.
  auto work = download_archive(std::move(args), ctx);
  co_return co_await std::move(work);
}

asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> resume_download(ArchiveDownloadArgs args,
                                                                                  Context& ctx) {
  auto work = download_archive(std::move(args), ctx);
  co_return co_await std::move(work);
}

// Only raises a flag and answers at once, without waiting for the transfer to stop. That the
// download has really paused is told by the download's own answer.
PausedAnswer pause_download(const NoArgs&, Context&) {
  PauseRequested.store(true);
  return PausedAnswer{};
}

}  // namespace launcher
