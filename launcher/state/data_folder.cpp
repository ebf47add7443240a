/*
 * Builds the launcher's data folder path and tries to create the folder before returning it,
 * whether or not that succeeds.
 */
#include "launcher/state/data_folder.h"

#include "launcher/platform/file_info.h"
#include "launcher/platform/folders.h"

namespace launcher {

std::filesystem::path data_folder() {
  auto base = platform::roaming_data_folder();
  if (base.empty()) base = ".";
  auto folder = base / "EmberfallLauncher";
  (void)platform::make_folders(folder);
  return folder;
}

}  // namespace launcher
