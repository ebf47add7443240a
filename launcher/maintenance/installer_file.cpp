#include "launcher/maintenance/installer_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/app/os_error.h"

namespace launcher {

InstallerFile::~InstallerFile() { discard(); }

void InstallerFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!partial_.empty()) ::unlink(partial_.c_str());
  partial_.clear();
}

Result<> InstallerFile::open() {
  discard();
  // A fresh name created exclusively: in a shared temporary folder nobody
  // else can have prepared it, nor swapped in a link.
  std::string name = target_.string() + ".part-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return failure(last_system_error_text());
  fd_ = fd;
  partial_ = name;
  if (::fchmod(fd_, S_IRWXU) != 0) {
    auto error = failure(last_system_error_text());
    discard();
    return error;
  }
  return {};
}

Result<> InstallerFile::write(std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t written = ::write(fd_, piece.data(), piece.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      auto error = failure(last_system_error_text());
      discard();
      return error;
    }
    piece.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<> InstallerFile::finish() {
  if (fd_ < 0) return failure(system_error_text(EBADF));
  // Closed before it is started: a program still open for writing cannot
  // be run (ETXTBSY).
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0 || ::rename(partial_.c_str(), target_.c_str()) != 0) {
    auto error = failure(last_system_error_text());
    discard();
    return error;
  }
  partial_.clear();
  return {};
}

}  // namespace launcher
