#pragma once

#ifdef EMBERFALL_TEST_AUTOMATION

#include <webkit2/webkit2.h>

#include "launcher/hosts/gtk/shell.h"

namespace launcher::gtk {

// Test builds only: lets WebDriver drive the window, and gives the page an
// extra message channel "emberfallTest" through which a test queues folder
// picker answers ({"pick": "/path"} or {"pick": null}) and emits events from a
// runtime worker thread ({"emit": "name", "payloads": [...]}).
void enable_test_automation(Shell& shell, WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace launcher::gtk

#endif
