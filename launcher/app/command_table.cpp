/*
 * Keeps the commands by name; find gives null for an unknown one.
 */
#include "launcher/app/command_table.h"

#include <stdexcept>

namespace launcher {

const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

void CommandTable::insert(std::string name, Command command) {
  // The name is copied, not moved, because the error text below still needs it.
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

}  // namespace launcher
