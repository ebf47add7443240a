#pragma once

#include <string_view>

#include "launcher/app/json.h"
#include "launcher/app/result.h"
#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

// The window operations the page may ask for: minimise, close, set focus,
// start dragging and read-only queries. Everything else (resizing, moving,
// maximising...) is refused and has no effect. Main thread only.
Result<Json> window_operation(Shell& shell, std::string_view op, const Json& args);

}  // namespace launcher::gtk
