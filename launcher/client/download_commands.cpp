// download_client_files, pause_download, start_download and resume_download.

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/shared_state.h"
#include "launcher/client/archive_download.h"
#include "launcher/client/client_download.h"

namespace launcher {

namespace {

struct DownloadClientFilesArgs {
  std::vector<FileToDownload> files;
  static constexpr auto members = std::tuple{member("files", &DownloadClientFilesArgs::files)};
};

// The JSON key destDir fills dest_dir; callers depend on the key's spelling, not the field's.
struct ArchiveDownloadArgs {
  std::string url;
  std::string dest_dir;
  static constexpr auto members = std::tuple{
      member("url", &ArchiveDownloadArgs::url),
      member("destDir", &ArchiveDownloadArgs::dest_dir),
  };
};

// args is taken by value, so it lives in the coroutine's frame across suspensions; ctx is a
// reference and has to outlive the call.
asio::awaitable<Json> download_client_files_command(DownloadClientFilesArgs args, Context& ctx) {
  auto work = download_client_files(std::move(args.files), ctx);
  co_return co_await std::move(work);
}

// The two names do the same: both continue from what the destination holds.
asio::awaitable<Json> start_download(ArchiveDownloadArgs args, Context& ctx) {
  auto work = download_resumable(std::move(args.url), std::move(args.dest_dir), ctx);
  co_return co_await std::move(work);
}

asio::awaitable<Json> resume_download(ArchiveDownloadArgs args, Context& ctx) {
  auto work = download_resumable(std::move(args.url), std::move(args.dest_dir), ctx);
  co_return co_await std::move(work);
}

// Only raises the flag, and answers the same whether or not a download is running. A download acts
// on it when it next looks, as fetch_delta does after its scan.
Json pause_download(const NoArgs&, Context&) {
  PauseRequested.store(true);
  return Json{{"paused", true}};
}

}  // namespace

// The downloads are added as tasks and the pause as an immediate command, as it only sets a flag
// and waits for nothing.
void register_download_commands(CommandTable& table) {
  table.add_task("download_client_files", &download_client_files_command);
  table.add_at_once("pause_download", &pause_download);
  table.add_task("start_download", &start_download);
  table.add_task("resume_download", &resume_download);
}

}  // namespace launcher
