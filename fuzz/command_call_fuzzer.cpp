// The page's call as the window's bridge receives it: JSON text, the command
// name and arguments taken out of it, the command found and its arguments
// decoded. The command itself never runs.

#include <cstdint>
#include <string_view>

#include "launcher/app/dispatcher.h"
#include "launcher/app/strict_json.h"
#include "launcher/commands/command_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = launcher::parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message || !message->value.is_object()) return 0;
  const auto cmd = message->value.find("cmd");
  if (cmd == message->value.end() || !cmd->is_string()) return 0;
  const launcher::ParsedJson args{.value = message->value.value("args", launcher::Json::object()),
                                  .repeated_members = std::move(message->repeated_members)};
  (void)launcher::bind_call(launcher::command_table(), cmd->get_ref<const std::string&>(), args);
  return 0;
}
