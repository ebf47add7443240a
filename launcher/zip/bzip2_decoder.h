#pragma once

// A bzip2 decoder that gives the same bytes and the same verdicts as
// libbz2, faster on one core: Huffman codes are read through lookup tables,
// and the block is unsorted along many chains at once (bzip2_unsort.h).

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/zip/bzip2_unsort.h"
#include "launcher/zip/padded_input.h"

namespace launcher::zip {

class Bzip2Decoder {
 public:
  // Hands out the compressed stream piece by piece; empty at its end.
  using Source = PaddedInput::Source;
  // Receives the decompressed stream piece by piece.
  using Sink = std::function<Result<>(std::string_view)>;

  Bzip2Decoder();

  // Decodes one stream; input after its end marker is ignored.
  Result<> run(const Source& source, const Sink& sink);

  static constexpr unsigned kTableBits = 10;
  static constexpr unsigned kMaxGroups = 6;
  static constexpr unsigned kMaxAlphabet = 258;
  static constexpr unsigned kMaxCodeLength = 23;

  // One Huffman group: a lookup table on the next kTableBits bits, and the
  // canonical limits for the codes it cannot settle.
  struct Group {
    std::array<std::uint16_t, 1 << kTableBits> table;
    std::array<std::int32_t, kMaxCodeLength> limit;
    std::array<std::int32_t, kMaxCodeLength> base;
    std::array<std::uint16_t, kMaxAlphabet> perm;
    unsigned symbols = 0;  // valid entries of perm
    unsigned min_length = 0;
  };

 private:
  Result<> refill();
  Result<> need(std::size_t bytes);
  std::uint32_t peek(unsigned count) const;
  std::uint32_t bits(unsigned count);
  bool overran() const { return bit_pos_ > std::uint64_t{input_.end()} * 8; }
  Result<int> slow_symbol(const Group& group);

  Result<std::uint32_t> block(unsigned level, const Sink& sink);
  Result<> read_tables(unsigned alphabet);
  Result<std::size_t> read_symbols(unsigned in_use, const std::array<std::uint8_t, 256>& byte_of, unsigned level);
  Result<std::uint32_t> undo_runs(std::size_t count, const Sink& sink);

  // Input: a copy of the stream's unread part with a zero tail long enough
  // for a whole group of symbols to be read past the end without checks.
  PaddedInput input_;
  std::uint64_t bit_pos_ = 0;

  std::array<Group, kMaxGroups> groups_;
  unsigned group_count_ = 0;
  std::vector<std::uint8_t> selectors_;

  // The block: its last column, then its bytes in order.
  std::vector<std::uint8_t> block_bytes_;
  BlockUnsort unsort_;
  std::array<std::uint32_t, 256> counts_{};

  std::vector<char> output_;
};

}  // namespace launcher::zip
