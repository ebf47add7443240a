// extract_archive: unpacks a downloaded client archive.

#include "launcher/commands/archive_commands.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "launcher/app/runtime.h"
#include "launcher/commands/events.h"
#include "launcher/commands/free_space_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/platform/file_info.h"
#include "launcher/zip/opened_archive.h"

namespace launcher {

namespace {

// Refused before anything is written, and before the unpacking is announced.
struct Refusal {
  std::string text;
};

// The archive cannot be read: the unpacking's own failure, answered after
// it is announced.
struct Unreadable {
  std::string text;
};

using Prepared = std::variant<Refusal, Unreadable, zip::OpenedArchive>;

// Opens the archive once for the checks and the unpacking. Unpacking
// writes every entry in full while the archive stays on disk until the
// end. A damaged archive's bytes are worth nothing to a later try: it is
// not kept for one.
Prepared prepare(const ExtractArchiveArgs& args) {
  auto archive = zip::OpenedArchive::open(args.archive_path);
  if (!archive) return Unreadable{.text = std::move(archive.error())};
  auto bytes = archive->unpacked_size();
  if (!bytes) {
    (void)platform::remove_file(args.archive_path);
    return Refusal{.text = std::move(bytes.error())};
  }
  if (const auto no_room = archive->no_room_in(args.dest_dir)) {
    return Refusal{.text = no_room_text(no_room->needed, no_room->available)};
  }
  return std::move(*archive);
}

}  // namespace

asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> extract_archive(ExtractArchiveArgs args, Context& ctx) {
  Result<> done;
  try {
    auto gate = run_blocking(ctx.runtime, [&ctx, &args] { return gate_archive_extract(ctx, args.archive_path); });
    done = co_await std::move(gate);
    if (done) {
      auto preparing = run_blocking(ctx.runtime, [&args] { return prepare(args); });
      Prepared prepared = co_await std::move(preparing);
      if (auto* refused = std::get_if<Refusal>(&prepared)) {
        done = failure(std::move(refused->text));
      } else {
        emit(ctx.host, kExtractProgress, ExtractStatus{.status = texts::kUnpacking});
        if (auto* unreadable = std::get_if<Unreadable>(&prepared)) {
          done = failure(std::move(unreadable->text));
        } else {
          auto& archive = std::get<zip::OpenedArchive>(prepared);
          done = co_await run_blocking(ctx.runtime, [&archive, &args] { return archive.extract(args.dest_dir, {}); });
        }
      }
    }
  } catch (const std::exception& e) {
    done = failure(texts::kUnpackingBroke + std::string(e.what()));
  }
  if (!done) co_return error_answer(std::move(done.error()));
  co_return SuccessAnswer{};
}

}  // namespace launcher
