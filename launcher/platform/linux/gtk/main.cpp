// emberfall: the launcher window. It reads no environment variables of its
// own; its one option, --version, answers without opening a window.

#include <cstdio>
#include <string_view>

#include "launcher/app/build_config.h"
#include "launcher/app/identity.h"
#include "launcher/platform/linux/gtk/window_app.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s (site %s)\n", launcher::kProductName, launcher::kLauncherVersion, launcher::kDefaultSiteOrigin);
    return 0;
  }
  return launcher::gtk::run_window_app(launcher::kDefaultSiteOrigin);
}
