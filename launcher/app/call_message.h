#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/document_arg_decoder.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"
#include "launcher/app/strict_json.h"

namespace launcher {

// One command call as the page or a headless script sends it: an object with
// "cmd", "args" and whatever else its sender adds. The arguments stay in the
// parser's document and the command decodes them from there, so a manifest's
// file list is never copied into a Json value first. Reads exactly as
// parse_json_text does: the same refusals, the same repeated members.
class CallMessage {
 public:
  static Result<CallMessage> read(std::string_view text);

  // Out of line: the parser is only ever made and ended where simdjson is
  // built with the library's own settings.
  CallMessage(CallMessage&& other) noexcept;
  CallMessage& operator=(CallMessage&& other) noexcept;
  ~CallMessage();

  // The message without its "args"; repeated_members covers the arguments too.
  const ParsedJson& head() const { return head_; }
  bool is_object() const { return head_.value.is_object(); }
  // The message's "args" (an empty object when it has none), valid while
  // this message lives.
  ArgsView args() const;

 private:
  CallMessage();

  // Owns the document args_ points into; held by pointer so that moving the
  // message keeps the element valid.
  std::unique_ptr<simdjson::dom::parser> parser_;
  ParsedJson head_;
  std::optional<simdjson::dom::element> args_;
  // The arguments when the general reader took the text.
  std::optional<Json> tree_args_;
};

}  // namespace launcher
