// The launcher's self-update: the installer fetched into the temporary
// folder, started, and the launcher ended so that it can replace it.

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "launcher/maintenance/installer_file.h"
#include "launcher/maintenance/self_update.h"
#include "launcher/maintenance/update_signature.h"
#include "launcher/maintenance/url_checks.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/folders.h"
#include "launcher/platform/process.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/partial_content.h"

namespace launcher {

namespace {

constexpr const char* kInstallerName = "Emberfall-Setup.exe";
constexpr auto kExitDelay = std::chrono::milliseconds(500);

std::unexpected<UpdateFailure> failed(UpdateFailure::Reason reason, std::string text = {}, long status = 0) {
  return std::unexpected(UpdateFailure{.reason = reason, .status = status, .text = std::move(text)});
}

asio::awaitable<bool> ready(bool go_on) { co_return go_on; }

}  // namespace

asio::awaitable<std::expected<void, UpdateFailure>> install_launcher_update(std::string url,
                                                                            std::optional<std::string> signature,
                                                                            std::optional<std::string> signed_sha256,
                                                                            Context& ctx) {
  using Reason = UpdateFailure::Reason;
  // The installer is run as soon as it arrives: it must come over a
  // verified connection.
  if (!is_absolute_url(url, {"https"})) co_return failed(Reason::not_https);

  const auto installer = platform::temporary_folder() / kInstallerName;
  InstallerFile file(installer);
  // Hashed as it streams, for the signature check once it is whole.
  platform::Sha256Stream digest;
  std::optional<std::string> write_failure;
  const auto on_head = [&](const webapi::Head& head) {
    if (!webapi::carries_whole_file(head)) return false;
    if (auto opened = file.open(); !opened) {
      write_failure = std::move(opened.error());
      return false;
    }
    digest.restart();  // the file starts afresh too
    return true;
  };
  const auto on_piece = [&](std::string_view piece) {
    auto written = file.write(piece);
    if (written) digest.add(piece);
    if (!written) write_failure = std::move(written.error());
    return ready(written.has_value());
  };

  webapi::Client client(ctx);
  auto transfer = client.get_streamed(url, {}, on_head, on_piece);
  const auto head = co_await std::move(transfer);
  if (!head) {
    co_return failed(head.error().kind == webapi::FailureKind::body ? Reason::body : Reason::request,
                     head.error().text);
  }
  if (!webapi::carries_whole_file(*head)) co_return failed(Reason::http_status, {}, head->status);
  if (write_failure) co_return failed(Reason::write, *write_failure);
  // Checked before the file is made executable; a refused one is removed
  // with the unfinished file.
  const std::string& public_key = ctx.config.update_public_key;
  if (!public_key.empty() && !update_signature_valid(public_key, signature.value_or(""), digest.digest())) {
    co_return failed(Reason::signature);
  }
  if (signed_sha256 && digest.hex_digest() != *signed_sha256) co_return failed(Reason::digest);
  if (auto finished = file.finish(); !finished) co_return failed(Reason::write, finished.error());

  auto started = platform::start_program(installer, std::nullopt);
  if (!started) co_return failed(Reason::start, started.error());

  // The installer replaces the launcher's files: leave it the way.
  asio::steady_timer timer(co_await asio::this_coro::executor, kExitDelay);
  co_await timer.async_wait(asio::use_awaitable);
  ctx.host.exit_process(0);
  co_return std::expected<void, UpdateFailure>{};
}

}  // namespace launcher
