#include "launcher/client/transfer_file.h"

namespace launcher {

TransferFile::~TransferFile() { close(); }

asio::awaitable<Result<>> TransferFile::open(std::string path, OpenMode mode) {
  close();
  // The player's links hold here too: appending never creates a file, and a
  // replaced file is created only where no dangling link stands.
  auto opened = platform::File::open(
      path, mode == OpenMode::append ? platform::OpenFor::appending : platform::OpenFor::replacing);
  if (!opened) co_return failure(opened.error().text());
  file_ = std::move(*opened);
  co_return Result<>();
}

asio::awaitable<Result<>> TransferFile::write(std::string_view bytes) {
  co_return platform::with_text(file_.write_all(bytes));
}

void TransferFile::close() { (void)file_.close(); }

}  // namespace launcher
