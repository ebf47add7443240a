#pragma once

// The destination of a download, opened and written in place: opening a file
// and writing a piece into the page cache take microseconds, less than the two
// thread hops to the blocking pool and back, which nearly halved the rate of
// many small files. Failures carry the system error text.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "launcher/app/result.h"
#include "launcher/platform/file.h"

namespace launcher {

// Links at the file's name are followed as player_links.h says: a dangling
// one fails the open.
enum class OpenMode {
  replace,  // create, or truncate what is there
  append,   // an existing file only
};

class TransferFile {
 public:
  TransferFile() = default;
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;
  ~TransferFile();

  bool is_open() const { return file_.is_open(); }
  asio::awaitable<Result<>> open(std::string path, OpenMode mode);
  asio::awaitable<Result<>> write(std::string_view bytes);
  // Closing is not reported: what reached the file stays there.
  void close();

 private:
  platform::File file_;
};

}  // namespace launcher
