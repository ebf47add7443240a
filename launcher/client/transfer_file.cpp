#include "launcher/client/transfer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/app/os_error.h"

namespace launcher {

TransferFile::~TransferFile() { close(); }

asio::awaitable<Result<>> TransferFile::open(std::string path, OpenMode mode) {
  close();
  const int flags = mode == OpenMode::append ? O_WRONLY | O_APPEND | O_CLOEXEC
                                             : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) co_return failure(system_error_text(errno));
  fd_ = fd;
  co_return Result<>();
}

asio::awaitable<Result<>> TransferFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      co_return failure(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  co_return Result<>();
}

void TransferFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace launcher
