/*
 * Turns the system's stat record into the launcher's own file kind and file info.
 */
#pragma once

#include <sys/stat.h>

#include "launcher/platform/file_info.h"

namespace launcher::platform {

inline FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::regular;
  if (S_ISDIR(mode)) return FileKind::folder;
  if (S_ISLNK(mode)) return FileKind::link;
  return FileKind::other;
}

inline FileInfo info_of(const struct stat& st) {
  // st_blocks counts units of 512 bytes whatever the file system's block size, so a sparse file
  // can have allocated below size.
  return FileInfo{.kind = kind_of(st.st_mode),
                  .size = static_cast<std::uint64_t>(st.st_size),
                  .modified = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  .mode = static_cast<unsigned>(st.st_mode & 07777),
                  .allocated = static_cast<std::uint64_t>(st.st_blocks) * 512};
}

}  // namespace launcher::platform
