#include "launcher/platform/player_links.h"

#include <fcntl.h>

#include <cerrno>

namespace launcher::platform {

int open_file_for_writing(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  // The name is a link. Opened without O_CREAT, a dangling one fails
  // instead of giving its target a new file.
  return ::openat(folder_fd, name, O_WRONLY | O_TRUNC | O_CLOEXEC);
}

}  // namespace launcher::platform
