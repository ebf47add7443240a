#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::zip {

// A compressed stream copied from its source into one buffer followed by
// zeros, so that a bit reader may load several bytes at a time, even past
// the end, without bounds checks.
class PaddedInput {
 public:
  // Hands out the stream piece by piece; empty at its end.
  using Source = std::function<Result<std::span<const char>>()>;

  // Holds up to capacity bytes of the stream, followed by tail zeros.
  PaddedInput(std::size_t capacity, std::size_t tail);

  // Starts over on another stream; nothing is held until refill().
  void start(const Source& source);

  // Drops the bytes before from (at most end()), moves the rest to the
  // front, tops the buffer up from the source and zeros the tail after it.
  // A source that fails ends the stream; its error is the answer.
  Result<> refill(std::size_t from);

  const std::uint8_t* data() const { return buffer_.data(); }
  std::size_t end() const { return end_; }
  // The source has nothing more.
  bool source_done() const { return source_done_; }

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;
  std::size_t tail_;
  std::size_t end_ = 0;
  bool source_done_ = false;
  std::span<const char> pending_;  // part of the source's piece not yet copied
  const Source* source_ = nullptr;
};

}  // namespace launcher::zip
