#pragma once

#include <string>

#include "launcher/app/command_table.h"

namespace launcher::gtk {

// The whole windowed program: builds the configuration, the runtime and the
// window, runs the GTK loop until the window closes and returns the exit code.
// The site origin is fixed by the program that links this: the shipped
// launcher passes its build setting, the end-to-end test build a loopback one.
// The program's main also hands over the commands the page may call and
// start_log, which opens the log once the web view is loading.
int run_window_app(std::string site_origin, const CommandTable& commands, void (*start_log)());

}  // namespace launcher::gtk
