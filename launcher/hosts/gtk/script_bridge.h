#pragma once

#include <webkit2/webkit2.h>

#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

// Injects window.launcher into every load and answers its messages: command
// calls go to the dispatcher, window operations to the permission table, and
// the page's "ready" releases held events.
void install_bridge(Shell& shell, WebKitUserContentManager* content);

// The text of a script message (the bridge always posts JSON text).
std::string message_text(JSCValue* message);

}  // namespace launcher::gtk
