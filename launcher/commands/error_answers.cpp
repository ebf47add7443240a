/*
 * Builds error records from a text, and encodes the answer for a command that threw.
 */
#include "launcher/commands/error_answers.h"

#include "launcher/app/answer_encoder.h"
#include "launcher/commands/player_texts.h"

namespace launcher {

ErrorAnswer error_answer(std::string text) { return ErrorAnswer{.error = std::move(text)}; }

Json internal_error_answer(std::optional<std::string_view> what) {
  std::string text = texts::kInternalError;
  // For "bad key" the player reads "Внутренняя ошибка: bad key"; without a detail, the first two
  // words alone.
  if (what) text.append(": ").append(*what);
  return encode_answer(error_answer(std::move(text)));
}

}  // namespace launcher
