#pragma once

namespace launcher::gtk {

// The whole windowed program: builds the configuration, the runtime and the
// window, runs the GTK loop until the window closes and returns the exit code.
int run_window_app();

}  // namespace launcher::gtk
