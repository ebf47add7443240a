// check_client_updates.

#include <exception>

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/runtime.h"
#include "launcher/client/client_verification.h"
#include "launcher/state/settings_store.h"

namespace launcher {

namespace {

struct CheckClientUpdatesArgs {
  std::vector<ClientFileInfo> files;
  std::string base_url;

  static constexpr auto members = std::tuple{
      member("files", &CheckClientUpdatesArgs::files),
      member("baseUrl", &CheckClientUpdatesArgs::base_url),
  };
};

// Two outdated files of 10 and 20 bytes give total_size 30 and total_files 2; an empty list gives
// needs_update false and an empty array.
Json verification_answer(const std::vector<FileToDownload>& outdated) {
  Json files = Json::array();
  std::uint64_t total_size = 0;
  for (const auto& file : outdated) {
    files.push_back(Json{{"path", file.path}, {"url", file.url}, {"size", file.size}});
    total_size += file.size;
  }
  return Json{{"needs_update", !outdated.empty()},
              {"files", std::move(files)},
              {"total_size", total_size},
              {"total_files", outdated.size()}};
}

// Checks the settings first, then moves the arguments into a pass that run_blocking runs while
// this coroutine is suspended. A missing game path or an exception from the pass is answered as an
// object with only "error", so callers must look for that key before reading needs_update.
asio::awaitable<Json> check_client_updates(CheckClientUpdatesArgs args, Context& ctx) {
  const Settings settings = load_settings();
  if (settings.game_path.empty()) co_return Json{{"error", "Путь к игре не указан"}};

  std::vector<FileToDownload> outdated;
  try {
    // Named, not a temporary: see run_blocking.
    auto pass = [files = std::move(args.files), base_url = std::move(args.base_url),
                 game_folder = settings.game_path, &host = ctx.host] {
      // `host` is held by reference, so the context has to outlive the pass; the other captures
      // are the pass's own.
      return verify_client_files(files, base_url, game_folder, host.emit);
    };
    outdated = co_await run_blocking(ctx.runtime, std::move(pass));
  } catch (const std::exception& e) {
    co_return Json{{"error", std::string("verification job failed: ") + e.what()}};
  }
  co_return verification_answer(outdated);
}

}  // namespace

void register_client_verification_commands(CommandTable& table) {
  table.add_task("check_client_updates", &check_client_updates);
}

}  // namespace launcher
