// download_launcher_update and open_external.

#include "launcher/commands/maintenance_commands.h"

#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/maintenance/self_update.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

// A rejected link, signature or digest has a complete sentence. The other reasons end in a detail,
// taken from failure.text, or from failure.status when the server answered with an HTTP error.
std::string update_failure_text(const UpdateFailure& failure) {
  switch (failure.reason) {
    case UpdateFailure::Reason::not_https:
      return texts::kUpdateNotHttps;
    case UpdateFailure::Reason::request:
      return texts::kUpdateRequestFailed + failure.text;
    case UpdateFailure::Reason::body:
      return texts::kUpdateReadFailed + failure.text;
    case UpdateFailure::Reason::http_status:
      return texts::kUpdateServerReturned + webapi::status_text(failure.status);
    case UpdateFailure::Reason::write:
      return texts::kUpdateWriteFailed + failure.text;
    case UpdateFailure::Reason::signature:
      return texts::kUpdateSignatureRejected;
    case UpdateFailure::Reason::digest:
      return texts::kInstallerNotSigned;
    // Leaves the switch for the return below, which also gives the function a result should a
    // reason ever be added without a case.
    case UpdateFailure::Reason::start:
      break;
  }
  return texts::kInstallerNotStarted + failure.text;
}

}  // namespace

asio::awaitable<std::variant<std::nullptr_t, ErrorAnswer>> download_launcher_update(LauncherUpdateArgs args,
                                                                                    Context& ctx) {
  // Has to run before the next step, which moves args.url away. On success it yields the digest
  // that is handed on to install_launcher_update; on failure nothing is downloaded.
  auto signed_digest = gate_launcher_update(ctx, args.url);
  if (!signed_digest) co_return error_answer(std::move(signed_digest.error()));
  auto work = install_launcher_update(std::move(args.url), std::move(args.signature), std::move(*signed_digest), ctx);
  auto installed = co_await std::move(work);
  if (!installed) co_return error_answer(update_failure_text(installed.error()));
  co_return nullptr;
}

asio::awaitable<std::nullptr_t> open_external(UrlArgs args, Context& ctx) {
  // The opener's failures are not the page's to see.
  auto opening = open_web_page(std::move(args.url), ctx);
  // Awaited although the outcome is dropped, so the null goes out only after the opener has
  // finished.
  co_await std::move(opening);
  co_return nullptr;
}

}  // namespace launcher
