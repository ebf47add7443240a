/*
 * Asks GLib for the user's configuration, state and temporary folders; a null answer for either of
 * the first two becomes an empty path.
 */
#include <glib.h>

#include "launcher/platform/folders.h"

namespace launcher::platform {

std::filesystem::path roaming_data_folder() {
  const char* folder = g_get_user_config_dir();
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

std::filesystem::path state_folder() {
  const char* folder = g_get_user_state_dir();
  return folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path();
}

std::filesystem::path temporary_folder() { return std::filesystem::path(g_get_tmp_dir()); }

}  // namespace launcher::platform
