#pragma once

#include <string>

namespace launcher::gtk {

// The whole windowed program: builds the configuration, the runtime and the
// window, runs the GTK loop until the window closes and returns the exit code.
// The site origin is fixed by the program that links this: the shipped
// launcher passes its build setting, the end-to-end test build a loopback one.
int run_window_app(std::string site_origin);

}  // namespace launcher::gtk
