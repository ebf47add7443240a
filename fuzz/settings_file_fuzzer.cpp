// Reads each input as the settings file. Whatever is accepted must read back
// the same once written out: a saved file the launcher cannot read again
// would lose the player's settings.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "launcher/state/settings_store.h"

namespace {

bool same(const launcher::Settings& a, const launcher::Settings& b) {
  return a.game_path == b.game_path && a.auto_update_addons == b.auto_update_addons &&
         a.skip_browser_confirm == b.skip_browser_confirm && a.download_speed_limit == b.download_speed_limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto settings = launcher::parse_settings_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  const std::string text = launcher::settings_file_text(*settings);
  const auto again = launcher::parse_settings_file(text);
  if (!again || !same(*settings, *again)) {
    std::fprintf(stderr, "settings do not read back as written:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
