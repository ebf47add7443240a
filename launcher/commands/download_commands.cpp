// download_client_files, pause_download, start_download and resume_download.

#include "launcher/commands/download_commands.h"

#include "launcher/client/archive_download.h"
#include "launcher/client/client_download.h"
#include "launcher/client/transfer_control.h"
#include "launcher/commands/events.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

// What went wrong with a file, after "Ошибка загрузки …: ".
std::string failure_detail(const TransferFailure& failure) {
  switch (failure.reason) {
    case TransferFailure::Reason::outside_game_folder:
      return texts::kPathOutsideGameFolder;
    case TransferFailure::Reason::unasked_part:
      return texts::kUnaskedPart;
    case TransferFailure::Reason::http_status:
      return texts::kHttpStatus + http::status_text(failure.status);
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

std::string no_space_text(std::uint64_t needed, std::uint64_t available) {
  return "Недостаточно места на диске: нужно " + std::to_string(needed) + ", свободно " + std::to_string(available);
}

TransferRetry retry_event(std::string path, const RetryNotice& notice) {
  return TransferRetry{
      .path = std::move(path), .attempt = notice.attempt, .wait_seconds = notice.wait_seconds, .reason = notice.reason};
}

ClientFilesAnswer client_files_answer(const std::vector<FileToDownload>& files, const ClientFilesEnd& end) {
  if (const auto* done = std::get_if<ClientFilesDone>(&end)) {
    return ClientFilesDoneAnswer{.files_done = done->files, .bytes = done->bytes};
  }
  if (const auto* paused = std::get_if<ClientFilesPaused>(&end)) {
    ClientFilesPausedAnswer answer{.files_done = paused->files_done};
    for (const std::size_t index : paused->unfinished) answer.remaining_files.push_back(files[index]);
    return answer;
  }
  const auto& failed = std::get<ClientFilesFailed>(end);
  if (failed.failure.reason == TransferFailure::Reason::busy) {
    return ClientFilesErrorAnswer{.error = texts::kGameFolderBusy, .files_done = 0};
  }
  return ClientFilesErrorAnswer{
      .error = texts::kDownloadFailedOf + files[failed.failed_file].path + ": " + failure_detail(failed.failure),
      .files_done = failed.files_done};
}

// The two names do the same: both continue from what the destination holds.
asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> download_archive(ArchiveDownloadArgs args,
                                                                                   Context& ctx) {
  const std::string name = file_name_from_url(args.url).value_or(std::string());
  ArchiveReports reports{
      .on_progress = [&ctx](const ArchiveProgress& progress) { emit(ctx.host, kDownloadProgress, progress); },
      .on_retry = [&ctx, name](const RetryNotice& notice) { emit(ctx.host, kTransferRetry, retry_event(name, notice)); },
  };
  auto work = download_resumable(args.url, std::move(args.dest_dir), std::move(reports), ctx);
  auto end = co_await std::move(work);
  if (end) {
    if (!end->paused) emit(ctx.host, kDownloadComplete, DownloadedFile{.path = end->destination});
    co_return ArchiveDownloadAnswer{.paused = end->paused};
  }
  switch (end.error().reason) {
    case TransferFailure::Reason::busy:
      co_return error_answer(texts::kFileBusy);
    case TransferFailure::Reason::bad_file_name:
      co_return error_answer(texts::kBadFileNameInUrl + args.url);
    case TransferFailure::Reason::transfer:
      co_return error_answer(std::move(end.error().description));
    case TransferFailure::Reason::no_space:
      co_return error_answer(no_space_text(end.error().needed, end.error().available));
    case TransferFailure::Reason::outside_game_folder:
    case TransferFailure::Reason::unasked_part:
    case TransferFailure::Reason::http_status:
    case TransferFailure::Reason::checksum_mismatch:
      break;
  }
  co_return error_answer(texts::kDownloadFailed + failure_detail(end.error()));
}

}  // namespace

asio::awaitable<ClientFilesAnswer> download_client_files_command(DownloadClientFilesArgs args, Context& ctx) {
  auto game_folder = configured_game_folder();
  if (!game_folder) {
    PauseRequested.store(false);
    co_return ClientFilesErrorAnswer{.error = std::move(game_folder.error()), .files_done = 0};
  }
  ClientFilesReports reports{
      .on_progress = [&ctx](const ClientFilesProgress& progress) { emit(ctx.host, kClientUpdateProgress, progress); },
      .on_retry =
          [&ctx](const ClientFileRetry& retry) {
            emit(ctx.host, kTransferRetry, retry_event(retry.path, retry.notice));
          },
  };
  auto work = download_client_files(args.files, std::move(*game_folder), std::move(reports), ctx);
  const ClientFilesEnd end = co_await std::move(work);
  if (const auto* done = std::get_if<ClientFilesDone>(&end)) emit(ctx.host, kClientUpdateComplete, *done);
  co_return client_files_answer(args.files, end);
}

asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> start_download(ArchiveDownloadArgs args,
                                                                                 Context& ctx) {
  auto work = download_archive(std::move(args), ctx);
  co_return co_await std::move(work);
}

asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> resume_download(ArchiveDownloadArgs args,
                                                                                  Context& ctx) {
  auto work = download_archive(std::move(args), ctx);
  co_return co_await std::move(work);
}

PausedAnswer pause_download(const NoArgs&, Context&) {
  PauseRequested.store(true);
  return PausedAnswer{};
}

}  // namespace launcher
