/*
 * Registers the self-update download and the browser opening as tasks, under the names a caller
 * puts in its request.
 */
#include "launcher/maintenance/maintenance_commands.h"

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"

namespace launcher {

void register_maintenance_commands(CommandTable& table) {
  table.add_task("download_launcher_update", &download_launcher_update);
  table.add_task("open_external", &open_external);
}

}  // namespace launcher
