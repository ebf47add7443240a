#pragma once

// Where a download's body goes, piece by piece, for both downloads: a pause
// asked for stops the transfer before the next piece is written, the file is
// opened with the first piece (so a request that fails leaves it untouched),
// and the speed limit is kept after every piece.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/client/transfer_file.h"
#include "launcher/client/transfer_pacing.h"

namespace launcher {

class BodySink {
 public:
  // Without a throttle neither the speed limit nor the pause applies.
  BodySink(std::string path, OpenMode mode, Throttle* throttle)
      : path_(std::move(path)), mode_(mode), throttle_(throttle) {}

  // Until the first piece, the file may still be opened another way
  // (a resumed download whose server sent the whole file again).
  void set_mode(OpenMode mode) { mode_ = mode; }

  // False stops the transfer: a pause was asked for, or the file failed.
  asio::awaitable<bool> take(std::string_view piece);
  // After a whole body; an empty body still creates the file. False when
  // the file could not be opened.
  asio::awaitable<bool> finish();
  // Keeps what was written, for a paused or failed transfer.
  void close() { file_.close(); }

  bool paused() const { return paused_; }
  const std::string& error() const { return error_; }  // empty when none

 private:
  asio::awaitable<bool> open();

  std::string path_;
  OpenMode mode_;
  TransferFile file_;
  Throttle* throttle_;
  bool paused_ = false;
  std::string error_;
};

}  // namespace launcher
