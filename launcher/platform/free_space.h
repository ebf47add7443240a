#pragma once

// How much a file system can still take, asked before work that writes a
// known amount.

#include <cstdint>
#include <filesystem>

#include "launcher/platform/os_result.h"

namespace launcher::platform {

struct FreeSpace {
  std::uint64_t file_system = 0;  // equal for paths on the same file system
  std::uint64_t available = 0;    // bytes a writer without privileges may still use
};

// The file system holding path, measured at its nearest existing ancestor:
// a destination folder is often made only by the work that needs the space.
OsResult<FreeSpace> free_space(const std::filesystem::path& path);

}  // namespace launcher::platform
