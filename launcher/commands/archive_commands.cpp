// extract_archive: unpacks a downloaded client archive.

#include "launcher/commands/archive_commands.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "launcher/app/runtime.h"
#include "launcher/commands/events.h"
#include "launcher/commands/free_space_check.h"
#include "launcher/commands/player_texts.h"
#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/zip/central_directory.h"
#include "launcher/zip/extract_zip.h"
#include "launcher/zip/unpacked_size.h"

namespace launcher {

namespace {

// Why an archive is refused before anything is written.
struct Refusal {
  std::string text;
  bool damaged = false;  // its own sizes are impossible: the archive is removed
};

// Unpacking writes every entry in full while the archive stays on disk
// until the end. An archive whose directory cannot be read is left to the
// extraction, which says why.
std::optional<Refusal> refusal_before_unpacking(const ExtractArchiveArgs& args) {
  auto file = platform::InputFile::open(args.archive_path);
  if (!file) return std::nullopt;
  const auto directory = zip::read_central_directory(*file);
  if (!directory) return std::nullopt;
  auto bytes = zip::unpacked_size(*directory);
  if (!bytes) return Refusal{.text = std::move(bytes.error()), .damaged = true};
  if (auto shortage = space_shortage(args.dest_dir, *bytes)) return Refusal{.text = std::move(*shortage)};
  return std::nullopt;
}

// A damaged archive's bytes are worth nothing to a later try: it is not
// kept for one.
std::optional<std::string> refuse_before_unpacking(const ExtractArchiveArgs& args) {
  auto refusal = refusal_before_unpacking(args);
  if (!refusal) return std::nullopt;
  if (refusal->damaged) (void)platform::remove_file(args.archive_path);
  return std::move(refusal->text);
}

}  // namespace

asio::awaitable<std::variant<SuccessAnswer, ErrorAnswer>> extract_archive(ExtractArchiveArgs args, Context& ctx) {
  Result<> done;
  try {
    auto measure = run_blocking(ctx.runtime, [&args] { return refuse_before_unpacking(args); });
    auto refusal = co_await std::move(measure);
    if (refusal) {
      done = failure(std::move(*refusal));
    } else {
      emit(ctx.host, kExtractProgress, ExtractStatus{.status = texts::kUnpacking});
      done = co_await run_blocking(ctx.runtime, [&args] { return extract_zip(args.archive_path, args.dest_dir); });
    }
  } catch (const std::exception& e) {
    done = failure(texts::kUnpackingBroke + std::string(e.what()));
  }
  if (!done) co_return error_answer(std::move(done.error()));
  co_return SuccessAnswer{};
}

}  // namespace launcher
