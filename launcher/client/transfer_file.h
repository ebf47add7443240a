#pragma once

// The destination of a download. Opening (which may truncate a large file)
// runs on the blocking pool; pieces are written in place. Failures carry the
// system error text.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "launcher/app/result.h"
#include "launcher/app/runtime.h"

namespace launcher {

enum class OpenMode {
  replace,  // create, or truncate what is there
  append,   // an existing file only
};

class TransferFile {
 public:
  explicit TransferFile(Runtime& runtime) : runtime_(runtime) {}
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;
  ~TransferFile();

  bool is_open() const { return fd_ >= 0; }
  asio::awaitable<Result<>> open(std::string path, OpenMode mode);
  asio::awaitable<Result<>> write(std::string_view bytes);
  // Closing is not reported: what reached the file stays there.
  void close();

 private:
  Runtime& runtime_;
  int fd_ = -1;
};

}  // namespace launcher
