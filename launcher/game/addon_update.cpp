// An add-on's archive downloaded and unpacked into Interface/AddOns.

#include "launcher/game/addon_update.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "launcher/app/runtime.h"
#include "launcher/game/addon_check.h"
#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/folders.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"
#include "launcher/zip/extract_zip.h"

namespace launcher {

namespace {

std::unexpected<AddonUpdateFailure> failed(AddonUpdateFailure::Reason reason, std::string text = {}) {
  return std::unexpected(AddonUpdateFailure{.reason = reason, .text = std::move(text)});
}

// Streams the body of url into folder/name. An error status's body is saved
// like any other (the unpacking refuses it), but a 206 is only part of some
// file: no Range is sent, so it is refused before anything is written.
asio::awaitable<std::expected<void, AddonUpdateFailure>> download_to(Context& ctx, std::string url,
                                                                     const std::filesystem::path& folder,
                                                                     const std::string& name) {
  using Reason = AddonUpdateFailure::Reason;
  platform::OutputTree tree(folder);
  std::optional<platform::OutputFile> file;
  std::optional<std::string> file_error;
  http::Client client(ctx);
  // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
  auto streaming = client.get_streamed(
      std::move(url), {},
      [&](const http::Head& head) {
        if (http::is_unasked_part(head, 0)) return false;
        auto created = tree.create_file(std::span(&name, 1));
        if (!created) {
          file_error = created.error();
          return false;
        }
        file.emplace(std::move(*created));
        return true;
      },
      [&](std::string_view piece) -> asio::awaitable<bool> {
        auto written = file->write(piece);
        if (!written) file_error = written.error();
        co_return written.has_value();
      });
  auto head = co_await std::move(streaming);
  if (file_error) co_return failed(Reason::failed, *file_error);
  if (!head) co_return failed(Reason::failed, head.error().text);
  if (http::is_unasked_part(*head, 0)) co_return failed(Reason::unasked_part);
  if (!file) {
    // An empty answer never reached the head handler: still leave a file.
    auto created = tree.create_file(std::span(&name, 1));
    if (!created) co_return failed(Reason::failed, created.error());
  }
  co_return std::expected<void, AddonUpdateFailure>{};
}

}  // namespace

asio::awaitable<std::expected<void, AddonUpdateFailure>> update_addon(std::string game_folder, std::string url,
                                                                      std::string folder, Context& ctx) {
  using Reason = AddonUpdateFailure::Reason;
  if (!is_plain_folder_name(folder)) co_return failed(Reason::bad_folder_name);

  const std::filesystem::path target = addons_folder(game_folder);
  (void)platform::make_folders(target);

  const std::filesystem::path temp_folder = platform::temporary_folder();
  const std::string archive_name = folder + ".zip";
  auto downloading = download_to(ctx, std::move(url), temp_folder, archive_name);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));

  // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
  const std::filesystem::path archive = temp_folder / archive_name;
  auto unpack = [&archive, &target] { return extract_zip(archive, target); };
  Result<> done;
  try {
    done = co_await run_blocking(ctx.runtime, std::move(unpack));
  } catch (const std::exception& e) {
    co_return failed(Reason::unpacking_broke, e.what());
  }
  if (!done) co_return failed(Reason::failed, done.error());
  co_return std::expected<void, AddonUpdateFailure>{};
}

}  // namespace launcher
