#pragma once

#include <vector>

#include "launcher/app/command_table.h"
#include "launcher/commands/command_spec.h"

namespace launcher {

// Every command the page may call, in the order the reference lists them.
const std::vector<CommandSpec>& command_list();

// The runtime table built from that list, once.
const CommandTable& command_table();

}  // namespace launcher
