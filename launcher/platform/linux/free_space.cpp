/*
 * Reports the space left for a path that may not exist yet, by measuring its nearest existing
 * ancestor.
 */
#include "launcher/platform/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace launcher::platform {

OsResult<FreeSpace> free_space(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? "." : path;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return os_failure(errno);
    // "games/new" is tried as "games", then "."; an absolute path climbs to "/", which is its own
    // parent and ends the loop.
    std::filesystem::path parent = at.has_relative_path() ? at.parent_path() : at;
    if (parent.empty()) parent = ".";
    if (parent == at) return os_failure(ENOENT);
    at = std::move(parent);
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return os_failure(errno);
  return FreeSpace{.file_system = static_cast<std::uint64_t>(st.st_dev),
                   .available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

}  // namespace launcher::platform
