#include "launcher/client/transfer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "launcher/app/os_error.h"
#include "launcher/platform/player_links.h"

namespace launcher {

TransferFile::~TransferFile() { close(); }

asio::awaitable<Result<>> TransferFile::open(std::string path, OpenMode mode) {
  close();
  // The player's links hold here too: appending never creates a file, and a
  // replaced file is created only where no dangling link stands.
  const int fd = mode == OpenMode::append ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                                          : platform::open_file_for_writing(AT_FDCWD, path.c_str());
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
