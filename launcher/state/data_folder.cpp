#include "launcher/state/data_folder.h"

#include <system_error>

#include "launcher/platform/folders.h"

namespace launcher {

std::filesystem::path data_folder() {
  auto base = platform::roaming_data_folder();
  if (base.empty()) base = ".";
  auto folder = base / "EmberfallLauncher";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

}  // namespace launcher
