// extract_archive: unpacks a downloaded client archive.

#include <exception>
#include <string>

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/app/runtime.h"
#include "launcher/zip/extract_zip.h"

namespace launcher {

namespace {

struct ExtractArchiveArgs {
  std::string archive_path;
  std::string dest_dir;

  static constexpr auto members = std::tuple{
      member("archivePath", &ExtractArchiveArgs::archive_path),
      member("destDir", &ExtractArchiveArgs::dest_dir),
  };
};

// args is taken by value, so it lives in the coroutine frame and the reference the lambda captures
// stays valid until the awaited work ends.
asio::awaitable<Json> extract_archive(ExtractArchiveArgs args, Context& ctx) {
  ctx.host.emit("extract-progress", Json{{"status", "Распаковка..."}});
  Result<> done;
  try {
    done = co_await run_blocking(ctx.runtime, [&args] { return extract_zip(args.archive_path, args.dest_dir); });
  } catch (const std::exception& e) {
    // An exception becomes an ordinary failure here, so the caller gets an "error" answer in the
    // same form as when extract_zip itself reports one.
    done = failure(std::string("Extraction ended abnormally: ") + e.what());
  }
  co_return done ? Json{{"success", true}} : Json{{"error", done.error()}};
}

}  // namespace

void register_archive_commands(CommandTable& table) { table.add_task("extract_archive", &extract_archive); }

}  // namespace launcher
