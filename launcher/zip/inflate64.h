#pragma once

// A Deflate64 decoder: Deflate with a 64 KiB window, length code 285 as
// base 3 with 16 extra bits, and distance codes 30 and 31. No packaged
// library decodes it.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/zip/padded_input.h"

namespace launcher::zip {

class Inflate64 {
 public:
  // Hands out the compressed stream piece by piece; empty at its end.
  using Source = PaddedInput::Source;
  // Receives the decompressed stream piece by piece.
  using Sink = std::function<Result<>(std::string_view)>;

  Inflate64();

  // Decodes one stream; input after its last block is ignored.
  Result<> run(const Source& source, const Sink& sink);

 private:
  static bool build_table(std::uint32_t* table, const std::uint8_t* lengths, unsigned count, unsigned primary_bits,
                          const std::uint32_t* values);
  Result<> dynamic_tables();
  void fill_input();
  Result<> overrun();
  Result<> flush(const Sink& sink);
  Result<> stored_block(const Sink& sink);
  Result<> huffman_block(const Sink& sink, const std::uint32_t* lit, const std::uint32_t* dist);

  // Input: a copy of the stream with a zero tail, so that the bit reader
  // may load eight bytes at a time without bounds checks.
  PaddedInput input_;
  std::size_t in_pos_ = 0;
  Result<> source_error_;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;

  // Output: the last 64 KiB of history followed by the bytes not yet flushed.
  std::vector<std::uint8_t> window_;
  std::size_t out_pos_ = 0;
  std::size_t flushed_ = 0;
  std::size_t history_start_ = 0;  // bytes before it are not output of this stream

  std::vector<std::uint32_t> litlen_table_;
  std::vector<std::uint32_t> dist_table_;
  std::vector<std::uint32_t> static_lit_;
  std::vector<std::uint32_t> static_dist_;
};

}  // namespace launcher::zip
