// check_addons and update_addon: the server's add-ons in Interface/AddOns.

#include "launcher/commands/addon_commands.h"

#include "launcher/commands/events.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/game/addon_check.h"
#include "launcher/game/addon_update.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

// Answers a status list or one error, never both: when the game folder cannot be had, its error
// text is the whole answer and no add-on is looked at. The context goes unused, yet the parameter
// must stay, since CommandFunction matches only functions of this shape.
std::variant<std::vector<AddonStatus>, ErrorAnswer> check_addons(const CheckAddonsArgs& args, Context&) {
  const auto game_folder = configured_game_folder();
  if (!game_folder) return error_answer(game_folder.error());
  return addon_statuses(addons_folder(*game_folder), args.addons);
}

// Runs the gate first, then looks up the game folder, then transfers, so a refused update touches
// neither the network nor the folder. The arguments come by value because the coroutine reads them
// again after it has been suspended.
asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> update_addon_command(UpdateAddonArgs args, Context& ctx) {
  auto signed_digest = gate_addon_update(ctx, args.url, args.folder);
  if (!signed_digest) co_return error_answer(std::move(signed_digest.error()));
  auto game_folder = configured_game_folder();
  if (!game_folder) co_return error_answer(std::move(game_folder.error()));
  // The folder name is copied into the callback, while ctx is held by reference and must outlive
  // the update.
  auto on_retry = [&ctx, folder = args.folder](const RetryNotice& notice) {
    emit(ctx.host, kTransferRetry,
         TransferRetry{
             .path = folder, .attempt = notice.attempt, .wait_seconds = notice.wait_seconds, .reason = notice.reason});
  };
  // The URL is moved away here but the folder is not: the not_in_archive answer below still reads
  // args.folder.
  auto work =
      update_addon(std::move(*game_folder), std::move(args.url), args.folder, std::move(*signed_digest), on_retry, ctx);
  auto updated = co_await std::move(work);
  if (updated) co_return SuccessAnswer{};
  AddonUpdateFailure& failure = updated.error();
  // Each reason with a wording of its own returns from its case; only failed leaves the switch,
  // and its text is then answered as it came.
  switch (failure.reason) {
    case AddonUpdateFailure::Reason::bad_folder_name:
      co_return error_answer(texts::kBadAddonFolderName);
    case AddonUpdateFailure::Reason::unasked_part:
      co_return error_answer(std::string(texts::kDownloadFailed) + texts::kUnaskedPart);
    case AddonUpdateFailure::Reason::unpacking_broke:
      co_return error_answer(texts::kUnpackingBroke + failure.text);
    case AddonUpdateFailure::Reason::http_status:
      co_return error_answer(std::string(texts::kDownloadFailed) + texts::kHttpStatus +
                             webapi::status_text(failure.status));
    case AddonUpdateFailure::Reason::checksum_mismatch:
      co_return error_answer(std::string(texts::kDownloadFailed) + texts::kChecksumMismatch);
    case AddonUpdateFailure::Reason::not_in_archive:
      co_return error_answer(texts::kAddonNotInArchive + args.folder);
    case AddonUpdateFailure::Reason::failed:
      break;
  }
  co_return error_answer(std::move(failure.text));
}

}  // namespace launcher
