#pragma once

#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

// Creates the window "main" (900 x 550, no native frame, centred, not
// resizable) with its web view, bridge and event queue, and starts loading
// the embedded page. Main thread.
void create_main_window(Shell& shell);

}  // namespace launcher::gtk
