#pragma once

// Each subsystem adds its commands to the table through one function here.

namespace launcher {

class CommandTable;

void register_settings_commands(CommandTable& table);  // launcher/app/settings_commands.cpp
void register_client_verification_commands(CommandTable& table);  // launcher/client/verification_commands.cpp

}  // namespace launcher
