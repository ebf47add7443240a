// emberfall: the launcher window. It reads no environment variables of its
// own; its options (command_line.h) answer without opening a window.

#include <cstdio>
#include <span>

#include "launcher/app/build_config.h"
#include "launcher/commands/command_list.h"
#include "launcher/hosts/gtk/command_line.h"
#include "launcher/hosts/gtk/window_app.h"
#include "launcher/state/launcher_log.h"

int main(int argc, char** argv) {
  const auto line = launcher::gtk::parse_command_line(std::span<const char* const>(argv + 1, argv + argc));
  if (line.action != launcher::gtk::CommandLineAction::open_window) {
    const auto answer = launcher::gtk::answer_command_line(line);
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return answer.exit_status;
  }
  return launcher::gtk::run_window_app(launcher::kDefaultSiteOrigin, launcher::command_table(),
                                       launcher::start_launcher_log);
}
