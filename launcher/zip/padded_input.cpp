/*
 * Feeds a bit reader from a source that hands out pieces of whatever size it likes. After start(),
 * the owner calls refill() with the offset it has consumed; bytes that do not fit wait in pending_
 * for the next call.
 */
#include "launcher/zip/padded_input.h"

#include <algorithm>
#include <cstring>

namespace launcher::zip {

PaddedInput::PaddedInput(std::size_t capacity, std::size_t tail)
    : buffer_(capacity + tail), capacity_(capacity), tail_(tail) {}

void PaddedInput::start(const Source& source) {
  // Only the address is kept, so the source must outlive the refills.
  source_ = &source;
  source_done_ = false;
  pending_ = {};
  end_ = 0;
}

Result<> PaddedInput::refill(std::size_t from) {
  if (from > 0 && end_ > from) std::memmove(buffer_.data(), buffer_.data() + from, end_ - from);
  // With capacity 8, end_ 8 and from 5, three bytes stay and up to five are read.
  end_ -= from;
  Result<> read;
  while (end_ < capacity_ && !source_done_) {
    if (pending_.empty()) {
      auto piece = (*source_)();
      if (!piece) {
        read = failure(std::move(piece.error()));
        source_done_ = true;
        break;
      }
      if (piece->empty()) {
        source_done_ = true;
        break;
      }
      pending_ = *piece;
    }
    const std::size_t n = std::min(pending_.size(), capacity_ - end_);
    std::memcpy(buffer_.data() + end_, pending_.data(), n);
    pending_ = pending_.subspan(n);
    end_ += n;
  }
  std::memset(buffer_.data() + end_, 0, tail_);
  return read;
}

}  // namespace launcher::zip
