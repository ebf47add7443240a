// The page's call as the window's bridge receives it: JSON text, the command
// name and arguments taken out of it, the command found and its arguments
// decoded. The command itself never runs. The bridge decodes the arguments
// from the parser's document; every input is also read the general way, into
// a Json value, and the two readings must agree on everything the page
// could see: the refusal texts, the members given twice, the values decoded.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/app/answer_encoder.h"
#include "launcher/app/call_entry.h"
#include "launcher/app/call_message.h"
#include "launcher/app/dispatcher.h"
#include "launcher/app/strict_json.h"
#include "launcher/commands/command_list.h"
#include "launcher/commands/download_commands.h"
#include "launcher/commands/verification_commands.h"
#include "launcher/commands/wire_records.h"

namespace {

using launcher::Json;

void agree(bool same) {
  if (!same) std::abort();
}

std::string outcome(const launcher::Result<launcher::BoundCall>& bound) {
  return bound ? std::string("bound") : "refused: " + bound.error();
}

// The two large lists, decoded both ways and compared value by value.
void compare_files(const Json& args, const launcher::ArgsView& document) {
  const auto check = launcher::decode_args<launcher::CheckClientUpdatesArgs>("c", args);
  const auto check_fast = launcher::decode_call_args<launcher::CheckClientUpdatesArgs>("c", document);
  agree(check.has_value() == check_fast.has_value());
  if (check) {
    agree(launcher::encode_answer(check->files) == launcher::encode_answer(check_fast->files));
    agree(check->base_url == check_fast->base_url && check->full_check == check_fast->full_check);
  } else {
    agree(check.error() == check_fast.error());
  }
  const auto download = launcher::decode_args<launcher::DownloadClientFilesArgs>("d", args);
  const auto download_fast = launcher::decode_call_args<launcher::DownloadClientFilesArgs>("d", document);
  agree(download.has_value() == download_fast.has_value());
  if (download) {
    agree(launcher::encode_answer(download->files) == launcher::encode_answer(download_fast->files));
  } else {
    agree(download.error() == download_fast.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = launcher::CallMessage::read(text);
  const auto general = launcher::parse_json_text(text);
  agree(message.has_value() == general.has_value());
  if (!message) {
    agree(message.error() == general.error());
    return 0;
  }
  agree(message->is_object() == general->value.is_object());
  if (!message->is_object()) return 0;

  Json head = general->value;
  const Json args = head.value("args", Json::object());
  head.erase("args");
  agree(head == message->head().value);
  agree(general->repeated_members == message->head().repeated_members);
  agree(general->repeated_member_depths == message->head().repeated_member_depths);
  // A message that gives a member twice is refused before any decoding.
  if (general->repeated_members.empty()) compare_files(args, message->args());

  // The name as the hosts read it (see dispatch_call).
  const auto name = launcher::call_name(*message);
  if (!name) return 0;
  const launcher::ParsedJson general_args{.value = args, .repeated_members = general->repeated_members};
  agree(outcome(launcher::bind_call(launcher::command_table(), *name, general_args)) ==
        outcome(
            launcher::bind_call(launcher::command_table(), *name, message->args(), message->head().repeated_members)));
  return 0;
}
