// extract_archive: unpacks a downloaded client archive.

#include "launcher/commands/archive_commands.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

#include "launcher/app/runtime.h"
#include "launcher/commands/events.h"
#include "launcher/commands/free_space_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/commands/release_gate.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/central_directory.h"
#include "launcher/zip/extract_zip.h"

namespace launcher {

namespace {

// Unpacking writes every entry in full while the archive stays on disk
// until the end. An archive that cannot be read is left to the extraction,
// which says why.
std::optional<std::string> unpacking_shortage(const ExtractArchiveArgs& args) {
  auto file = platform::InputFile::open(args.archive_path);
  if (!file) return std::nullopt;
  const auto directory = zip::read_central_directory(*file);
  if (!directory) return std::nullopt;
  std::uint64_t bytes = 0;
  for (const auto& entry : directory->entries) {
    // Sizes are the archive's word: a sum that would wrap needs more than any disk has.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - bytes;
    bytes += entry.uncompressed_size < room ? entry.uncompressed_size : room;
  }
  return space_shortage(args.dest_dir, bytes);
}

}  // namespace

asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> extract_archive(ExtractArchiveArgs args, Context& ctx) {
  Result<> done;
  try {
    auto gate = run_blocking(ctx.runtime, [&ctx, &args] { return gate_archive_extract(ctx, args.archive_path); });
    done = co_await std::move(gate);
    if (done) {
      auto measure = run_blocking(ctx.runtime, [&args] { return unpacking_shortage(args); });
      auto shortage = co_await std::move(measure);
      if (shortage) {
        done = failure(std::move(*shortage));
      } else {
        emit(ctx.host, kExtractProgress, ExtractStatus{.status = texts::kUnpacking});
        done = co_await run_blocking(ctx.runtime, [&args] { return extract_zip(args.archive_path, args.dest_dir); });
      }
    }
  } catch (const std::exception& e) {
    done = failure(texts::kUnpackingBroke + std::string(e.what()));
  }
  if (!done) co_return error_answer(std::move(done.error()));
  co_return SuccessAnswer{};
}

}  // namespace launcher
