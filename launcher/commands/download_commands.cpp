// download_client_files, pause_download, start_download and resume_download.

#include "launcher/commands/download_commands.h"

#include "launcher/app/runtime.h"
#include "launcher/client/archive_download.h"
#include "launcher/client/client_download.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/transfer_control.h"
#include "launcher/commands/events.h"
#include "launcher/commands/free_space_check.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/platform/file_info.h"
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
    case TransferFailure::Reason::busy:
    case TransferFailure::Reason::bad_file_name:
    case TransferFailure::Reason::transfer:
      break;
  }
  return failure.description;
}

ClientFilesAnswer client_files_answer(const std::vector<FileToDownload>& files, const ClientFilesEnd& end) {
  if (const auto* done = std::get_if<ClientFilesDone>(&end)) {
    return ClientFilesDoneAnswer{.files_done = done->files, .bytes = done->bytes};
  }
  if (const auto* paused = std::get_if<ClientFilesPaused>(&end)) {
    return ClientFilesPausedAnswer{
        .files_done = paused->files_done,
        .remaining_files = {files.begin() + static_cast<std::ptrdiff_t>(paused->files_done), files.end()}};
  }
  const auto& failed = std::get<ClientFilesFailed>(end);
  if (failed.failure.reason == TransferFailure::Reason::busy) {
    return ClientFilesErrorAnswer{.error = texts::kGameFolderBusy, .files_done = 0};
  }
  return ClientFilesErrorAnswer{
      .error = texts::kDownloadFailedOf + files[failed.files_done].path + ": " + failure_detail(failed.failure),
      .files_done = failed.files_done};
}

// What the download adds to the disk: each file arrives as <file>.part
// beside the one it replaces, continuing what an interrupted one holds.
// Refused paths are left to the download, which answers for them.
std::vector<SpaceNeed> client_files_needs(const std::vector<FileToDownload>& files, const std::string& game_folder) {
  std::vector<SpaceNeed> needs;
  needs.reserve(files.size());
  for (const auto& file : files) {
    auto destination = game_file_path(game_folder, file.path);
    if (!destination) continue;
    const auto part = platform::file_info(*destination + ".part");
    const std::uint64_t present = part && part->kind == platform::FileKind::regular ? part->size : 0;
    needs.push_back({.destination = std::move(*destination), .bytes = file.size > present ? file.size - present : 0});
  }
  return needs;
}

// The two names do the same: both continue from what the destination holds.
asio::awaitable<std::variant<ArchiveDownloadAnswer, ErrorAnswer>> download_archive(ArchiveDownloadArgs args,
                                                                                   Context& ctx) {
  const auto on_progress = [&ctx](const ArchiveProgress& progress) { emit(ctx.host, kDownloadProgress, progress); };
  auto work = download_resumable(args.url, std::move(args.dest_dir), on_progress, ctx);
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
    case TransferFailure::Reason::outside_game_folder:
    case TransferFailure::Reason::unasked_part:
    case TransferFailure::Reason::http_status:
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
  auto measure =
      run_blocking(ctx.runtime, [&] { return space_shortage(client_files_needs(args.files, *game_folder)); });
  auto shortage = co_await std::move(measure);
  if (shortage) co_return ClientFilesErrorAnswer{.error = std::move(*shortage), .files_done = 0};
  const auto on_progress = [&ctx](const ClientFilesProgress& progress) {
    emit(ctx.host, kClientUpdateProgress, progress);
  };
  auto work = download_client_files(args.files, std::move(*game_folder), on_progress, ctx);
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
