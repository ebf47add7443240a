// emberfall: the launcher window. It reads no command line and no environment
// variables of its own.

#include "launcher/app/build_config.h"
#include "launcher/platform/linux/gtk/window_app.h"

int main() { return launcher::gtk::run_window_app(launcher::kDefaultSiteOrigin); }
