// emberfall-e2e: the launcher window of a test build, talking to a web API on
// a fixed loopback address that the end-to-end test serves itself.

#include "launcher/commands/command_list.h"
#include "launcher/hosts/gtk/window_app.h"
#include "launcher/state/launcher_log.h"

int main() {
  return launcher::gtk::run_window_app(EMBERFALL_E2E_ORIGIN, launcher::command_table(), launcher::start_launcher_log);
}
