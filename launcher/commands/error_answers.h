#pragma once

// How a failed command answers: {"error": text}, the text for the player;
// and the plain {"success": true} many answer otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/json.h"

namespace launcher {

struct ErrorAnswer {
  std::string error;

  static constexpr const char* meaning = "failed; the text is for the player";
  static constexpr auto members = std::tuple{member("error", &ErrorAnswer::error)};
};

ErrorAnswer error_answer(std::string text);

struct SuccessAnswer {
  bool success = true;
  static constexpr auto members = std::tuple{member("success", &SuccessAnswer::success)};
};

// The answer to a call whose command threw (a bug): what the exception said.
Json internal_error_answer(std::optional<std::string_view> what);

}  // namespace launcher
