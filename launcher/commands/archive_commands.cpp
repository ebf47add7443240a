// extract_archive: unpacks a downloaded client archive.

#include "launcher/commands/archive_commands.h"

#include <exception>

#include "launcher/app/runtime.h"
#include "launcher/commands/events.h"
#include "launcher/commands/player_texts.h"
#include "launcher/zip/extract_zip.h"

namespace launcher {

asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> extract_archive(ExtractArchiveArgs args, Context& ctx) {
  emit(ctx.host, kExtractProgress, ExtractStatus{.status = texts::kUnpacking});
  Result<> done;
  try {
    done = co_await run_blocking(ctx.runtime, [&args] { return extract_zip(args.archive_path, args.dest_dir); });
  } catch (const std::exception& e) {
    done = failure(texts::kUnpackingBroke + std::string(e.what()));
  }
  if (!done) co_return error_answer(std::move(done.error()));
  co_return SuccessAnswer{};
}

}  // namespace launcher
