#include "launcher/app/command_table.h"

#include <stdexcept>

#include "launcher/app/commands.h"

namespace launcher {

const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

void CommandTable::insert(std::string name, Command command) {
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_settings_commands(t);
    register_webapi_commands(t);
    register_download_commands(t);
    register_game_folder_commands(t);
    register_maintenance_commands(t);
    register_client_verification_commands(t);
    register_archive_commands(t);
    register_addon_commands(t);
    return t;
  }();
  return table;
}

}  // namespace launcher
