// An add-on's archive downloaded and unpacked into Interface/AddOns.

#include "launcher/game/addon_update.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "launcher/app/runtime.h"
#include "launcher/game/addon_check.h"
#include "launcher/game/addon_install.h"
#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/folders.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

std::unexpected<AddonUpdateFailure> failed(AddonUpdateFailure::Reason reason, std::string text = {}) {
  return std::unexpected(AddonUpdateFailure{.reason = reason, .text = std::move(text)});
}

// Streams the body of url into folder/name. An error status's body is saved
// like any other (the unpacking refuses it), but a 206 is only part of some
// file: no Range is sent at first, so it is refused before anything is written.
asio::awaitable<std::expected<void, AddonUpdateFailure>> download_to(Context& ctx, std::string url,
                                                                     const std::filesystem::path& folder,
                                                                     const std::string& name,
                                                                     std::optional<std::string> sha256,
                                                                     std::function<void(const RetryNotice&)> on_retry) {
  using Reason = AddonUpdateFailure::Reason;
  webapi::Client client(ctx);
  Throttle throttle;
  FetchJob job{.url = std::move(url),
               .path = (folder / name).string(),
               .sha256 = std::move(sha256),
               .error_bodies_are_files = true,
               .paced = false};
  auto fetching = fetch_resumable(client, std::move(job), throttle, RetryTiming::of(ctx.config),
                                  FetchHooks{.on_retry = std::move(on_retry)});
  FetchEnd end = co_await std::move(fetching);
  if (end.how != FetchEnd::How::failed) co_return std::expected<void, AddonUpdateFailure>{};
  switch (end.failure.reason) {
    case TransferFailure::Reason::unasked_part:
      co_return failed(Reason::unasked_part);
    case TransferFailure::Reason::http_status:
      co_return std::unexpected(AddonUpdateFailure{.reason = Reason::http_status, .status = end.failure.status});
    case TransferFailure::Reason::checksum_mismatch:
      // Not the published archive: nothing may unpack it later.
      (void)platform::remove_file(folder / name);
      co_return failed(Reason::checksum_mismatch);
    default:
      co_return failed(Reason::failed, std::move(end.failure.description));
  }
}

}  // namespace

asio::awaitable<std::expected<void, AddonUpdateFailure>> update_addon(std::string game_folder, std::string url,
                                                                      std::string folder,
                                                                      std::optional<std::string> sha256,
                                                                      std::function<void(const RetryNotice&)> on_retry,
                                                                      Context& ctx) {
  using Reason = AddonUpdateFailure::Reason;
  if (!is_plain_folder_name(folder)) co_return failed(Reason::bad_folder_name);

  const std::filesystem::path target = addons_folder(game_folder);
  const std::filesystem::path temp_folder = platform::temporary_folder();
  const std::string archive_name = folder + ".zip";
  auto downloading =
      download_to(ctx, std::move(url), temp_folder, archive_name, std::move(sha256), std::move(on_retry));
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));

  // Only for an archive that arrived: a refused one leaves the game folder as it was.
  (void)platform::make_folders(target);
  // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
  const std::filesystem::path archive = temp_folder / archive_name;
  auto install = [&archive, &target, &folder] { return install_addon(archive, target, folder); };
  std::expected<void, AddonInstallError> done;
  try {
    done = co_await run_blocking(ctx.runtime, std::move(install));
  } catch (const std::exception& e) {
    co_return failed(Reason::unpacking_broke, e.what());
  }
  if (!done) {
    const bool missing = done.error().reason == AddonInstallFailure::not_in_archive;
    co_return failed(missing ? Reason::not_in_archive : Reason::failed, std::move(done.error().text));
  }
  co_return std::expected<void, AddonUpdateFailure>{};
}

}  // namespace launcher
