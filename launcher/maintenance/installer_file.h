#pragma once

#include <filesystem>
#include <string_view>

#include "launcher/app/result.h"
#include "launcher/platform/file.h"

namespace launcher {

// The downloaded installer on its way to disk. The bytes go to a new file
// beside the target that only this user can touch; only a whole download
// is made executable and renamed over the target. An unfinished file (one
// never finished, such as an installer whose signature failed) is removed.
// Errors are system error texts.
class InstallerFile {
 public:
  explicit InstallerFile(std::filesystem::path target) : target_(std::move(target)) {}
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  Result<> open();
  Result<> write(std::string_view piece);
  // Closes the file and puts it in place under the target's name.
  Result<> finish();

 private:
  void discard();

  std::filesystem::path target_;
  std::filesystem::path partial_;
  platform::File file_;
};

}  // namespace launcher
