// copy_diagnostics.

#include "launcher/commands/diagnostics_commands.h"

#include "launcher/app/runtime.h"
#include "launcher/commands/diagnostics_report.h"
#include "launcher/commands/player_texts.h"

namespace launcher {

asio::awaitable<std::variant<DiagnosticsAnswer, ErrorAnswer>> copy_diagnostics(NoArgs, Context& ctx) {
  // Checked first, so no report is gathered when there is nowhere to put it.
  if (!ctx.host.copy_text) co_return error_answer(texts::kNoClipboard);
  // Named, not a temporary: see run_blocking.
  auto gather = [&config = ctx.config] { return diagnostics_report(config); };
  std::string report = co_await run_blocking(ctx.runtime, std::move(gather));
  // The copy must come before the next line, which moves the text into the answer and leaves
  // report unspecified.
  ctx.host.copy_text(report);
  co_return DiagnosticsAnswer{.report = std::move(report)};
}

}  // namespace launcher
