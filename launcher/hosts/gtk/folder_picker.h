#pragma once

#include <functional>
#include <optional>
#include <string>

#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

// Shows the native folder picker, modal to the main window, from the main
// thread (callable from any thread). done gets the folder, or nothing for
// every answer but "accept".
void pick_folder(Shell& shell, std::string title, std::function<void(std::optional<std::string>)> done);

// Opens a URL in the default browser, handed over as one argument; done
// learns whether the opener succeeded. Callable from any thread.
void open_in_browser(std::string url, std::function<void(bool)> done);

}  // namespace launcher::gtk
