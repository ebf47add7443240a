#pragma once

// The command reference (docs/commands.md) and the list of command names the
// page tests' fake bridge knows, both written from the command list.

#include <string>

namespace launcher {

std::string command_reference_markdown();
std::string command_names_json();

}  // namespace launcher
