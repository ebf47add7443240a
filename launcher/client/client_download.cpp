#include "launcher/client/client_download.h"

#include <filesystem>

#include "launcher/app/shared_state.h"
#include "launcher/client/game_file_path.h"
#include "launcher/client/body_sink.h"
#include "launcher/client/transfer_claim.h"
#include "launcher/platform/file_info.h"
#include "launcher/state/settings_store.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(300);

struct Run {
  Context& ctx;
  const std::vector<FileToDownload>& files;
  const std::string& game_path;  // read once, at the start
  std::uint64_t total_bytes = 0;
  std::uint64_t bytes_done = 0;
};

Json error_answer(const FileToDownload& file, const std::string& detail, std::size_t files_done) {
  return Json{{"error", "Ошибка загрузки " + file.path + ": " + detail}, {"files_done", files_done}};
}

Json paused_answer(const std::vector<FileToDownload>& files, std::size_t files_done) {
  Json remaining = Json::array();
  for (std::size_t i = files_done; i < files.size(); ++i) {
    remaining.push_back(Json{{"path", files[i].path}, {"url", files[i].url}, {"size", files[i].size}});
  }
  return Json{{"paused", true}, {"files_done", files_done}, {"remaining_files", std::move(remaining)}};
}

// How one file ended, when it did not end well.
struct FileEnd {
  bool paused = false;
  std::string error;  // the detail after the path
};

asio::awaitable<FileEnd> fetch_one(Run& run, http::Client& client, std::size_t index) {
  const FileToDownload& file = run.files[index];
  auto destination = game_file_path(run.game_path, file.path);
  if (!destination) co_return FileEnd{.error = "путь файла ведёт за пределы папки игры"};
  (void)platform::make_folders(std::filesystem::path(*destination).parent_path());

  BodySink sink(*destination, OpenMode::replace);
  std::uint64_t file_bytes = 0;
  auto file_start = SteadyClock::now();
  auto last_event_time = file_start;
  std::uint64_t last_event_bytes = run.bytes_done;
  long status = 0;
  bool in_body = false;

  auto on_head = [&](const http::Head& head) {
    status = head.status;
    in_body = http::carries_whole_file(head);
    if (!in_body) return false;
    // Speed, the progress interval and the limiter's window count from here,
    // where the body begins: a server slow to send it shows in the speed.
    file_start = last_event_time = SteadyClock::now();
    sink.restart_throttle();
    return true;
  };
  auto on_piece = [&](std::string_view piece) -> asio::awaitable<bool> {
    auto taking = sink.take(piece);
    if (!co_await std::move(taking)) co_return false;
    file_bytes += piece.size();

    const auto now = SteadyClock::now();
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_time) < kProgressInterval) {
      co_return true;
    }
    const std::uint64_t downloaded = run.bytes_done + file_bytes;
    const double speed = now == file_start ? 0.0
                                           : static_cast<double>(downloaded - last_event_bytes) /
                                                 seconds_between(last_event_time, now);
    const double percent = run.total_bytes == 0 ? 0.0
                                                : static_cast<double>(downloaded) /
                                                      static_cast<double>(run.total_bytes) * 100.0;
    run.ctx.host.emit("client-update-progress", Json{{"file_index", index + 1},
                                                     {"total_files", run.files.size()},
                                                     {"current_file", file.path},
                                                     {"downloaded_bytes", downloaded},
                                                     {"total_bytes", run.total_bytes},
                                                     {"speed", speed},
                                                     {"percent", percent}});
    last_event_time = now;
    last_event_bytes = downloaded;
    co_return true;
  };

  auto request = client.get_streamed(file.url, {}, on_head, on_piece);
  auto head = co_await std::move(request);
  if (sink.paused() || (in_body && PauseRequested.load() && !head.has_value())) {
    sink.close();
    run.bytes_done += file_bytes;
    co_return FileEnd{.paused = true};
  }
  if (!sink.error().empty()) co_return FileEnd{.error = sink.error()};
  if (!head) co_return FileEnd{.error = head.error().text};
  // The archive download's words for a part it did not ask for.
  if (status == 206) co_return FileEnd{.error = "сервер прислал не ту часть файла"};
  if (!in_body) co_return FileEnd{.error = "HTTP " + http::status_text(status)};
  auto finishing = sink.finish();
  if (!co_await std::move(finishing)) co_return FileEnd{.error = sink.error()};
  run.bytes_done += file_bytes;
  co_return FileEnd{};
}

}  // namespace

asio::awaitable<Json> download_client_files(std::vector<FileToDownload> files, Context& ctx) {
  const auto start = SteadyClock::now();
  const std::string game_path = load_settings().game_path;
  if (game_path.empty()) {
    PauseRequested.store(false);
    co_return Json{{"error", "Путь к игре не указан"}, {"files_done", 0}};
  }
  TransferClaim claim(game_path);
  if (!claim.claimed()) {
    // Refused: the pause the player asked of the running download stands.
    co_return Json{{"error", "Загрузка файлов в папку игры уже идёт"}, {"files_done", 0}};
  }
  PauseRequested.store(false);

  Run run{.ctx = ctx, .files = files, .game_path = game_path};
  for (const auto& file : files) run.total_bytes += file.size;
  http::Client client(ctx);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (PauseRequested.load()) co_return paused_answer(files, i);
    auto fetch = fetch_one(run, client, i);
    const FileEnd end = co_await std::move(fetch);
    if (end.paused) co_return paused_answer(files, i + 1);
    if (!end.error.empty()) co_return error_answer(files[i], end.error, i);
  }
  ctx.host.emit("client-update-complete", Json{{"files", files.size()},
                                               {"bytes", run.bytes_done},
                                               {"seconds", seconds_between(start, SteadyClock::now())}});
  co_return Json{{"success", true}, {"files_done", files.size()}, {"bytes", run.bytes_done}};
}

}  // namespace launcher
