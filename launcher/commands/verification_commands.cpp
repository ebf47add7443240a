// check_client_updates.

#include "launcher/commands/verification_commands.h"

#include <chrono>
#include <exception>

#include "launcher/app/runtime.h"
#include "launcher/client/client_verification.h"
#include "launcher/commands/events.h"
#include "launcher/commands/game_folder_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/commands/update_check_summary.h"

namespace launcher {

asio::awaitable<std::variant<ClientUpdatesAnswer, ErrorAnswer>> check_client_updates(CheckClientUpdatesArgs args,
                                                                                     Context& ctx) {
  // Must come before the moves below, which empty the arguments, and before any file is looked at.
  if (auto allowed = gate_client_check(ctx, args.files, args.base_url); !allowed) {
    co_return error_answer(std::move(allowed.error()));
  }
  auto game_folder = configured_game_folder();
  if (!game_folder) co_return error_answer(std::move(game_folder.error()));

  ClientUpdatesAnswer answer;
  // Counted now, since the list is moved into the pass.
  const std::size_t files_checked = args.files.size();
  const bool full_check = args.full_check.value_or(false);
  try {
    // Named, not a temporary: see run_blocking.
    const CachedDigests digests = full_check ? CachedDigests::rebuilt : CachedDigests::trusted;
    // The pass owns the list, URL and folder it works on; only the host is a reference and must
    // outlive the pass.
    auto pass = [files = std::move(args.files), base_url = std::move(args.base_url),
                 game_folder = std::move(*game_folder), &host = ctx.host, digests] {
      return verify_client_files(
          files, base_url, game_folder,
          [&host](const CheckProgress& progress) { emit(host, kUpdateCheckProgress, progress); }, digests);
    };
    OutdatedFiles found = co_await run_blocking(ctx.runtime, std::move(pass));
    answer.files = std::move(found.files);
    // Both fields are set together or both stay absent.
    if (found.rebuildable > 0) {
      answer.delta_files = found.rebuildable;
      answer.total_size_is_upper_bound = true;
    }
  } catch (const std::exception& e) {
    // Covers an exception thrown by the pass as well, which surfaces at the co_await.
    co_return error_answer(texts::kVerificationFailed + std::string(e.what()));
  }
  // Files that can be rebuilt count at full size too: with files of 300 and 200 bytes, one of them
  // rebuildable, the total is 500 and delta_files is 1, though less may be fetched.
  for (const auto& file : answer.files) answer.total_size += file.size;
  answer.needs_update = !answer.files.empty();
  answer.total_files = answer.files.size();
  // Reached only by a check that ran to its end; a refused or failed one leaves the previous
  // summary in place.
  remember_update_check({.files_checked = files_checked,
                         .files_to_update = answer.total_files,
                         .bytes_to_update = answer.total_size,
                         .full_check = full_check,
                         .finished_at = std::chrono::system_clock::now()});
  co_return answer;
}

}  // namespace launcher
