/*
 * Declares the command that copies the support report and the answer it gives, which carries the
 * same text back.
 */
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>
#include <variant>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"

namespace launcher {

struct DiagnosticsAnswer {
  // Stays true: failure to copy for want of a clipboard is an ErrorAnswer instead.
  bool copied = true;
  std::string report;

  static constexpr auto members =
      std::tuple{member("copied", &DiagnosticsAnswer::copied), member("report", &DiagnosticsAnswer::report)};
};

asio::awaitable<std::variant<DiagnosticsAnswer, ErrorAnswer>> copy_diagnostics(NoArgs args, Context& ctx);

}  // namespace launcher
