#include "launcher/client/archive_download.h"

#include <filesystem>

#include "launcher/client/transfer_claim.h"
#include "launcher/client/transfer_control.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/folder_walk.h"
#include "launcher/platform/relative_path.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

constexpr double kProgressSeconds = 0.5;

// What the destination holds is continued by its size alone, as the player
// left it; a folder in the way (a URL ending in "/") holds no partial
// download, its size is only the file system's bookkeeping.
std::uint64_t bytes_present(const std::string& destination) {
  const auto info = platform::file_info(destination);
  return info && info->kind != platform::FileKind::folder ? info->size : 0;
}

// The name an older launcher gave the file: the whole last segment, a
// signed link's query and fragment included.
std::string_view name_with_query(std::string_view url) {
  const auto slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// An older launcher kept a signed link's partial download as
// "<name>?<query>": with no file under the name itself, the largest of those
// (the link's token changes from run to run) is continued under it.
void adopt_partial_with_query(const std::filesystem::path& folder, const std::string& name) {
  if (name.empty() || platform::exists(folder / name)) return;
  std::string largest;
  std::uint64_t largest_size = 0;
  (void)platform::walk_folder(folder, [&](const platform::FolderEntry& entry) {
    const std::string_view entry_name = entry.name;
    if (entry.kind == platform::FileKind::regular && entry_name.size() > name.size() && entry_name.starts_with(name) &&
        (entry_name[name.size()] == '?' || entry_name[name.size()] == '#')) {
      const auto info = platform::link_info(folder / entry_name);
      if (info && (largest.empty() || info->size > largest_size)) {
        largest = entry_name;
        largest_size = info->size;
      }
    }
    return true;
  });
  if (!largest.empty()) (void)platform::rename_file(folder / largest, folder / name);
}

}  // namespace

std::optional<std::string> file_name_from_url(std::string_view url) {
  const std::string_view name = name_with_query(url.substr(0, url.find_first_of("?#")));
  // An empty name is left to fail as the folder it names.
  if (!name.empty() && !platform::is_safe_relative_path(name, {.single_name = true})) return std::nullopt;
  return std::string(name);
}

std::uint64_t archive_bytes_present(std::string_view url, const std::string& dest_dir) {
  const auto name = file_name_from_url(url);
  if (!name) return 0;
  const std::filesystem::path folder(dest_dir);
  if (const std::uint64_t present = bytes_present((folder / *name).string()); present > 0 || name->empty()) {
    return present;
  }
  // A record an older launcher stored names its file with the query.
  const std::string_view old_name = name_with_query(url);
  if (old_name == *name || !platform::is_safe_relative_path(old_name, {.single_name = true})) return 0;
  return bytes_present((folder / old_name).string());
}

asio::awaitable<std::expected<ArchiveDownloadEnd, TransferFailure>> download_resumable(
    std::string url, std::string dest_dir, std::optional<std::string> sha256, ArchiveReports reports, Context& ctx) {
  using Reason = TransferFailure::Reason;
  const auto failed = [](Reason reason) { return std::unexpected(TransferFailure{.reason = reason}); };
  const auto name = file_name_from_url(url);
  if (!name) {
    PauseRequested.store(false);
    co_return failed(Reason::bad_file_name);
  }
  const std::string destination = (std::filesystem::path(dest_dir) / *name).string();
  TransferClaim claim(destination);
  // Refused: the pause the player asked of the running download stands.
  if (!claim.claimed()) co_return failed(Reason::busy);
  PauseRequested.store(false);

  adopt_partial_with_query(dest_dir, *name);
  const ResumePoint start{.offset = bytes_present(destination)};

  std::uint64_t total = 0;
  auto last_event_time = SteadyClock::now();
  std::uint64_t last_event_bytes = 0;
  FetchHooks hooks{
      .on_accepted = [&](const webapi::Head&, std::uint64_t size,
                         std::uint64_t offset) -> std::optional<TransferFailure> {
        total = size;
        if (reports.on_size) {
          if (auto refused = reports.on_size(destination, size, offset)) return refused;
        }
        // Progress counts from here, where the body begins, and from where the file ends.
        last_event_bytes = offset;
        last_event_time = SteadyClock::now();
        return std::nullopt;
      },
      .on_bytes =
          [&](std::uint64_t downloaded) {
            const auto now = SteadyClock::now();
            const double since = seconds_between(last_event_time, now);
            if (since < kProgressSeconds) return;
            const double speed =
                downloaded > last_event_bytes ? static_cast<double>(downloaded - last_event_bytes) / since : 0.0;
            // A body longer than announced must not wrap the estimate.
            const double remaining =
                total > downloaded && speed > 0 ? static_cast<double>(total - downloaded) / speed : 0.0;
            const double percent =
                total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
            if (reports.on_progress) {
              reports.on_progress(ArchiveProgress{.downloaded = downloaded,
                                                  .total = total,
                                                  .speed = speed,
                                                  .remaining = remaining,
                                                  .percent = percent});
            }
            last_event_time = now;
            last_event_bytes = downloaded;
          },
      .on_retry = reports.on_retry,
  };

  webapi::Client client(ctx);
  Throttle throttle;
  // An archive of gigabytes is not fetched a second time unasked.
  FetchJob job{
      .url = url, .path = destination, .start = start, .sha256 = std::move(sha256), .refetch_on_mismatch = false};
  auto fetching = fetch_resumable(client, std::move(job), throttle, RetryTiming::of(ctx.config), std::move(hooks));
  FetchEnd end = co_await std::move(fetching);
  switch (end.how) {
    case FetchEnd::How::done:
      co_return ArchiveDownloadEnd{.paused = false, .destination = destination};
    case FetchEnd::How::paused:
      co_return ArchiveDownloadEnd{.paused = true, .destination = destination};
    case FetchEnd::How::failed:
      break;
  }
  // Damaged bytes are worth nothing to a later resume.
  if (end.failure.reason == TransferFailure::Reason::checksum_mismatch) (void)platform::remove_file(destination);
  co_return std::unexpected(std::move(end.failure));
}

}  // namespace launcher
