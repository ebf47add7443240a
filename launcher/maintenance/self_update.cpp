// download_launcher_update: fetches the installer into the temporary folder,
// starts it, and ends the launcher so that the installer can replace it.

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "launcher/maintenance/installer_file.h"
#include "launcher/maintenance/maintenance_commands.h"
#include "launcher/maintenance/url_checks.h"
#include "launcher/platform/folders.h"
#include "launcher/platform/process.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

constexpr const char* kInstallerName = "Emberfall-Setup.exe";
constexpr const char* kNotHttpsText = "Обновление загружается только по защищённой ссылке (https://)";
constexpr auto kExitDelay = std::chrono::milliseconds(500);

Json error(std::string text) { return Json{{"error", std::move(text)}}; }

asio::awaitable<bool> ready(bool go_on) { co_return go_on; }

}  // namespace

asio::awaitable<Json> download_launcher_update(UrlArgs args, Context& ctx) {
  // The installer is run as soon as it arrives: it must come over a
  // verified connection.
  if (!is_absolute_url(args.url, {"https"})) co_return error(kNotHttpsText);

  const auto installer = platform::temporary_folder() / kInstallerName;
  InstallerFile file(installer);
  std::optional<std::string> write_failure;
  const auto on_head = [&](const http::Head& head) {
    if (!http::carries_whole_file(head)) return false;
    if (auto opened = file.open(); !opened) {
      write_failure = std::move(opened.error());
      return false;
    }
    return true;
  };
  const auto on_piece = [&](std::string_view piece) {
    auto written = file.write(piece);
    if (!written) write_failure = std::move(written.error());
    return ready(written.has_value());
  };

  http::Client client(ctx);
  auto transfer = client.get_streamed(args.url, {}, on_head, on_piece);
  const auto head = co_await std::move(transfer);
  if (!head) {
    const char* prefix = head.error().kind == http::FailureKind::body ? "Read failed: " : "Download failed: ";
    co_return error(prefix + head.error().text);
  }
  if (!http::carries_whole_file(*head)) co_return error("Server returned " + http::status_text(head->status));
  if (write_failure) co_return error("Write failed: " + *write_failure);
  if (auto finished = file.finish(); !finished) co_return error("Write failed: " + finished.error());

  auto started = platform::start_program(installer, std::nullopt);
  if (!started) co_return error("Не удалось запустить установщик: " + started.error());

  // The installer replaces the launcher's files: leave it the way.
  asio::steady_timer timer(co_await asio::this_coro::executor, kExitDelay);
  co_await timer.async_wait(asio::use_awaitable);
  ctx.host.exit_process(0);
  co_return nullptr;
}

}  // namespace launcher
