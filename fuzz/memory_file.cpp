/*
 * Rewrites one process-wide memfd with the caller's bytes and returns a separately opened handle
 * on it, so a later call changes what earlier handles read.
 */
#include "fuzz/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "launcher/app/os_error.h"

namespace launcher::fuzz {

Result<platform::InputFile> memory_file(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) return failure(last_system_error_text());
  // Drops the previous input's tail: 10 bytes written over 100 would otherwise still read as 100.
  if (::ftruncate(fd, 0) != 0) return failure(last_system_error_text());
  for (std::size_t done = 0; done < size;) {
    // A short write resumes at done.
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0) return failure(last_system_error_text());
    done += static_cast<std::size_t>(n);
  }
  // Opened afresh by its /proc name, as the reader opens any archive.
  return platform::InputFile::open("/proc/self/fd/" + std::to_string(fd));
}

}  // namespace launcher::fuzz
