/*
 * Opens the file on demand, writes each piece and then waits for the throttle. When take returns
 * false, paused() tells a requested pause from a file error, whose text is in error().
 */
#include "launcher/client/body_sink.h"

#include "launcher/client/transfer_control.h"

namespace launcher {

asio::awaitable<bool> BodySink::open() {
  auto opening = file_.open(path_, mode_);
  auto opened = co_await std::move(opening);
  if (!opened) error_ = opened.error();
  co_return opened.has_value();
}

asio::awaitable<bool> BodySink::take(std::string_view piece) {
  // Checked before the write, so the piece at hand is dropped and the file ends with the piece
  // before it.
  if (throttle_ != nullptr && PauseRequested.load()) {
    paused_ = true;
    co_return false;
  }
  if (!file_.is_open()) {
    auto opening = open();
    if (!co_await std::move(opening)) co_return false;
  }
  auto written = co_await file_.write(piece);
  if (!written) {
    error_ = written.error();
    co_return false;
  }
  if (throttle_ != nullptr) {
    // The wait comes before returning true, which holds back the caller's next piece.
    auto pacing = throttle_->after_piece(piece.size());
    co_await std::move(pacing);
  }
  co_return true;
}

asio::awaitable<bool> BodySink::finish() {
  if (!file_.is_open()) {
    auto opening = open();
    if (!co_await std::move(opening)) co_return false;
  }
  file_.close();
  co_return true;
}

}  // namespace launcher
