#pragma once

// Each subsystem adds its commands to the table through one function here.

namespace launcher {

class CommandTable;

void register_settings_commands(CommandTable& table);  // launcher/app/settings_commands.cpp
void register_webapi_commands(CommandTable& table);  // launcher/webapi/webapi_commands.cpp
void register_download_commands(CommandTable& table);  // launcher/client/download_commands.cpp
void register_game_folder_commands(CommandTable& table);  // launcher/game/game_commands.cpp
void register_maintenance_commands(CommandTable& table);  // launcher/maintenance/maintenance_commands.cpp
void register_client_verification_commands(CommandTable& table);  // launcher/client/verification_commands.cpp
void register_archive_commands(CommandTable& table);  // launcher/client/archive_commands.cpp
void register_addon_commands(CommandTable& table);  // launcher/game/addon_commands.cpp

}  // namespace launcher
