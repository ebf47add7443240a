// check_addons and update_addon: the server's add-ons in Interface/AddOns.

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/runtime.h"
#include "launcher/app/shared_types.h"
#include "launcher/zip/extract_zip.h"
#include "launcher/game/addon_check.h"
#include "launcher/platform/archive_files.h"
#include "launcher/platform/folders.h"
#include "launcher/state/settings_store.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

constexpr const char* kNoGamePath = "Путь к игре не указан";
constexpr const char* kBadFolderName = "Недопустимое имя папки аддона: ожидается одно имя папки без разделителей пути";

std::filesystem::path addons_folder(const Settings& settings) {
  return std::filesystem::path(settings.game_path) / "Interface" / "AddOns";
}

Json error_answer(std::string text) { return Json{{"error", std::move(text)}}; }

struct CheckAddonsArgs {
  std::vector<AddonInfo> addons;
  static constexpr auto members = std::tuple{member("addons", &CheckAddonsArgs::addons)};
};

struct UpdateAddonArgs {
  std::string url;
  std::string folder;
  static constexpr auto members = std::tuple{
      member("url", &UpdateAddonArgs::url),
      member("folder", &UpdateAddonArgs::folder),
  };
};

Json check_addons(const CheckAddonsArgs& args, Context&) {
  const Settings settings = load_settings();
  if (settings.game_path.empty()) return error_answer(kNoGamePath);
  return addon_statuses(addons_folder(settings), args.addons);
}

// Streams the body of url into folder/name; the error is the HTTP failure
// description or the system error text of the file. An error status's body
// is saved like any other (the unpacking refuses it), but a 206 is only part
// of some file: no Range is sent, so it is refused before anything is written.
asio::awaitable<Result<>> download_to(Context& ctx, std::string url, const std::filesystem::path& folder,
                                      const std::string& name) {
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
  if (file_error) co_return failure(*file_error);
  if (!head) co_return failure(head.error().text);
  // The archive download's words for a part it did not ask for.
  if (http::is_unasked_part(*head, 0)) co_return failure("Ошибка загрузки: сервер прислал не ту часть файла");
  if (!file) {
    // An empty answer never reached the head handler: still leave a file.
    auto created = tree.create_file(std::span(&name, 1));
    if (!created) co_return failure(created.error());
  }
  co_return Result<>{};
}

asio::awaitable<Json> update_addon(UpdateAddonArgs args, Context& ctx) {
  const Settings settings = load_settings();
  if (settings.game_path.empty()) co_return error_answer(kNoGamePath);
  if (!is_plain_folder_name(args.folder)) co_return error_answer(kBadFolderName);

  const std::filesystem::path target = addons_folder(settings);
  std::error_code ignored;
  std::filesystem::create_directories(target, ignored);

  const std::filesystem::path temp_folder = platform::temporary_folder();
  const std::string archive_name = args.folder + ".zip";
  auto downloading = download_to(ctx, std::move(args.url), temp_folder, archive_name);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return error_answer(downloaded.error());

  // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
  const std::filesystem::path archive = temp_folder / archive_name;
  auto unpack = [&archive, &target] { return extract_zip(archive, target); };
  Result<> done;
  try {
    done = co_await run_blocking(ctx.runtime, std::move(unpack));
  } catch (const std::exception& e) {
    done = failure(std::string("Extraction ended abnormally: ") + e.what());
  }
  co_return done ? Json{{"success", true}} : error_answer(done.error());
}

}  // namespace

void register_addon_commands(CommandTable& table) {
  table.add_blocking("check_addons", &check_addons);
  table.add_task("update_addon", &update_addon);
}

}  // namespace launcher
