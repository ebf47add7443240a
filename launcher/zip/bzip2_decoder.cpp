#include "launcher/zip/bzip2_decoder.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

// The table libbz2 uses for blocks its old versions "randomised"; taking it
// from the library keeps one copy of it.
extern "C" const std::int32_t BZ2_rNums[512];

namespace launcher::zip {

namespace {

constexpr std::size_t kInputChunk = 256 << 10;
// Zeros after the input: the most one group of 50 symbols can read.
constexpr std::size_t kTail = 512;
// A group of 50 codes of at most 20 bits each, with room to spare.
constexpr std::size_t kGroupBytes = 256;
constexpr unsigned kGroupSize = 50;
constexpr unsigned kMaxSelectors = 18002;
constexpr unsigned kLongestCode = 20;
constexpr std::uint32_t kMaxRunWeight = 2 * 1024 * 1024;
constexpr std::size_t kOutputSize = 128 << 10;
// Bytes the move-to-front list shifts at a time.
constexpr std::ptrdiff_t kShiftSpan = 16;
// The longest a single run of the block's bytes becomes.
constexpr std::size_t kLongestRun = 4 + 255;

constexpr std::uint8_t kBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr std::uint8_t kEndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

std::unexpected<std::string> corrupt() { return failure("bzip2: corrupt compressed data"); }
std::unexpected<std::string> not_bzip2() { return failure("bzip2: not bzip2 data"); }
std::unexpected<std::string> truncated() { return failure("Unexpected end of compressed data"); }

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return std::byteswap(v);
}

// Canonical code limits exactly as libbz2 derives them, so that any code
// lengths, even ones no encoder writes, decode to the same symbols.
void make_limits(Bzip2Decoder::Group& group, const std::uint8_t* lengths, unsigned alphabet, unsigned min_length,
                 unsigned max_length) {
  unsigned pp = 0;
  for (unsigned length = min_length; length <= max_length; ++length) {
    for (unsigned symbol = 0; symbol < alphabet; ++symbol) {
      if (lengths[symbol] == length) group.perm[pp++] = static_cast<std::uint16_t>(symbol);
    }
  }
  group.symbols = pp;
  group.min_length = min_length;
  auto& base = group.base;
  auto& limit = group.limit;
  base.fill(0);
  limit.fill(0);
  for (unsigned symbol = 0; symbol < alphabet; ++symbol) base[lengths[symbol] + 1]++;
  for (unsigned i = 1; i < Bzip2Decoder::kMaxCodeLength; ++i) base[i] += base[i - 1];
  std::int32_t vec = 0;
  for (unsigned i = min_length; i <= max_length; ++i) {
    vec += base[i + 1] - base[i];
    limit[i] = vec - 1;
    vec <<= 1;
  }
  for (unsigned i = min_length + 1; i <= max_length; ++i) base[i] = ((limit[i - 1] + 1) << 1) - base[i];
}

// Each table entry is what the canonical walk above reads from those bits:
// the code's length (bits 9 and up) and its symbol, or 0 where the code is
// longer than the table or invalid and the walk must go bit by bit.
void make_table(Bzip2Decoder::Group& group) {
  constexpr unsigned kBits = Bzip2Decoder::kTableBits;
  for (unsigned index = 0; index < (1u << kBits); ++index) {
    std::uint16_t entry = 0;
    unsigned length = group.min_length;
    while (length <= kBits) {
      const auto code = static_cast<std::int32_t>(index >> (kBits - length));
      if (code <= group.limit[length]) {
        const std::int32_t at = code - group.base[length];
        if (at >= 0 && static_cast<unsigned>(at) < group.symbols) {
          entry = static_cast<std::uint16_t>((length << 9) | group.perm[at]);
        }
        break;
      }
      ++length;
    }
    group.table[index] = entry;
  }
}

}  // namespace

Bzip2Decoder::Bzip2Decoder() : input_(kInputChunk, kTail), output_(kOutputSize) {}

Result<> Bzip2Decoder::refill() {
  const std::size_t from = std::min<std::size_t>(bit_pos_ >> 3, input_.end());
  bit_pos_ -= std::uint64_t{from} * 8;
  return input_.refill(from);
}

Result<> Bzip2Decoder::need(std::size_t bytes) {
  const std::size_t at = std::min<std::size_t>(bit_pos_ >> 3, input_.end());
  if (input_.end() - at >= bytes || input_.source_done()) return {};
  return refill();
}

std::uint32_t Bzip2Decoder::peek(unsigned count) const {
  const std::uint64_t window = load_be64(input_.data() + (bit_pos_ >> 3)) << (bit_pos_ & 7);
  return static_cast<std::uint32_t>(window >> (64 - count));
}

std::uint32_t Bzip2Decoder::bits(unsigned count) {
  const std::uint32_t value = peek(count);
  bit_pos_ += count;
  return value;
}

// A value that breaks the format is a cut stream when it was read from
// past the end of the input, as libbz2 would still be waiting for bytes.
#define EMBERFALL_BZIP2_BAD() return overran() ? truncated() : corrupt()

Result<int> Bzip2Decoder::slow_symbol(const Group& group) {
  unsigned length = group.min_length;
  auto code = static_cast<std::int32_t>(bits(length));
  while (true) {
    if (length > kLongestCode) EMBERFALL_BZIP2_BAD();
    if (code <= group.limit[length]) break;
    ++length;
    code = (code << 1) | static_cast<std::int32_t>(bits(1));
  }
  const std::int32_t at = code - group.base[length];
  if (at < 0 || static_cast<unsigned>(at) >= group.symbols) EMBERFALL_BZIP2_BAD();
  return group.perm[at];
}

Result<> Bzip2Decoder::run(const Source& source, const Sink& sink) {
  input_.start(source);
  bit_pos_ = 0;
  if (auto filled = refill(); !filled) return filled;

  constexpr char kHeader[] = "BZh";
  unsigned level = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if ((bit_pos_ >> 3) >= input_.end()) return truncated();
    const auto byte = static_cast<char>(bits(8));
    if (i < 3 && byte != kHeader[i]) return not_bzip2();
    if (i == 3) {
      if (byte < '1' || byte > '9') return not_bzip2();
      level = static_cast<unsigned>(byte - '0');
    }
  }

  std::uint32_t combined = 0;
  while (true) {
    if (auto ok = need(64); !ok) return failure(ok.error());
    const std::uint8_t* magic = nullptr;
    for (unsigned i = 0; i < 6; ++i) {
      const auto byte = static_cast<std::uint8_t>(bits(8));
      if (overran()) return truncated();
      if (i == 0) magic = byte == kBlockMagic[0] ? kBlockMagic : byte == kEndMagic[0] ? kEndMagic : nullptr;
      if (magic == nullptr || byte != magic[i]) return corrupt();
    }
    if (magic == kEndMagic) {
      const std::uint32_t stored = bits(32);
      if (overran()) return truncated();
      if (stored != combined) return corrupt();
      return {};
    }
    auto crc = block(level, sink);
    if (!crc) return failure(crc.error());
    combined = std::rotl(combined, 1) ^ *crc;
  }
}

Result<std::uint32_t> Bzip2Decoder::block(unsigned level, const Sink& sink) {
  const std::uint32_t stored_crc = bits(32);
  const bool randomised = bits(1) != 0;
  const std::uint32_t origin = bits(24);
  if (overran()) return truncated();
  if (origin > 10 + 100000 * level) return corrupt();

  // The bytes the block uses, as sixteen groups of sixteen.
  const std::uint32_t used_groups = bits(16);
  std::array<std::uint8_t, 256> byte_of{};
  unsigned in_use = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if ((used_groups & (0x8000u >> i)) == 0) continue;
    const std::uint32_t used = bits(16);
    for (unsigned j = 0; j < 16; ++j) {
      if (used & (0x8000u >> j)) byte_of[in_use++] = static_cast<std::uint8_t>(i * 16 + j);
    }
  }
  if (overran()) return truncated();
  if (in_use == 0) return corrupt();

  if (auto tables = read_tables(in_use + 2); !tables) return failure(tables.error());
  auto count = read_symbols(in_use, byte_of, level);
  if (!count) return failure(count.error());
  if (origin >= *count) return corrupt();

  unsort_.run(block_bytes_.data(), *count, origin, counts_);
  if (randomised) {
    std::uint32_t to_go = 0;
    unsigned table_at = 0;
    for (std::size_t i = 0; i < *count; ++i) {
      if (to_go == 0) {
        to_go = static_cast<std::uint32_t>(BZ2_rNums[table_at]);
        table_at = (table_at + 1) % 512;
      }
      --to_go;
      if (to_go == 1) block_bytes_[i] ^= 1;
    }
  }
  auto crc = undo_runs(*count, sink);
  if (!crc) return crc;
  if (*crc != stored_crc) return corrupt();
  return crc;
}

Result<> Bzip2Decoder::read_tables(unsigned alphabet) {
  if (auto ok = need(16); !ok) return ok;
  group_count_ = bits(3);
  if (group_count_ < 2 || group_count_ > kMaxGroups) EMBERFALL_BZIP2_BAD();
  const std::uint32_t selector_count = bits(15);
  if (selector_count < 1) EMBERFALL_BZIP2_BAD();

  // Selectors come move-to-front coded, each as a run of ones.
  std::array<std::uint8_t, kMaxGroups> order{0, 1, 2, 3, 4, 5};
  selectors_.clear();
  for (std::uint32_t i = 0; i < selector_count; ++i) {
    // Checked each time: zeros past the end would read as selectors.
    if (auto ok = need(16); !ok) return ok;
    if (overran()) return truncated();
    unsigned rank = 0;
    while (bits(1) != 0) {
      if (++rank >= group_count_) EMBERFALL_BZIP2_BAD();
    }
    // Encoders that round the count up write selectors no group reaches.
    if (i >= kMaxSelectors) continue;
    const std::uint8_t group = order[rank];
    std::memmove(order.data() + 1, order.data(), rank);
    order[0] = group;
    selectors_.push_back(group);
  }

  std::array<std::uint8_t, kMaxAlphabet> lengths{};
  for (unsigned t = 0; t < group_count_; ++t) {
    if (auto ok = need(16); !ok) return ok;
    auto length = static_cast<std::int32_t>(bits(5));
    unsigned min_length = 32;
    unsigned max_length = 0;
    for (unsigned symbol = 0; symbol < alphabet; ++symbol) {
      while (true) {
        if (length < 1 || length > static_cast<std::int32_t>(kLongestCode)) EMBERFALL_BZIP2_BAD();
        if (auto ok = need(16); !ok) return ok;
        if (overran()) return truncated();
        if (bits(1) == 0) break;
        length += bits(1) == 0 ? 1 : -1;
      }
      lengths[symbol] = static_cast<std::uint8_t>(length);
      min_length = std::min(min_length, static_cast<unsigned>(length));
      max_length = std::max(max_length, static_cast<unsigned>(length));
    }
    make_limits(groups_[t], lengths.data(), alphabet, min_length, max_length);
    make_table(groups_[t]);
  }
  if (overran()) return truncated();
  return {};
}

Result<std::size_t> Bzip2Decoder::read_symbols(unsigned in_use, const std::array<std::uint8_t, 256>& byte_of,
                                               unsigned level) {
  const std::size_t max = std::size_t{100000} * level;
  if (block_bytes_.size() < max) block_bytes_.resize(max);
  std::uint8_t* out = block_bytes_.data();
  // The move-to-front list, with room before it for the shift below to
  // spill into.
  alignas(16) std::uint8_t list[kShiftSpan + 256];
  std::uint8_t* mtf = list + kShiftSpan;
  std::memcpy(mtf, byte_of.data(), 256);
  counts_.fill(0);
  const unsigned end_of_block = in_use + 1;
  std::size_t n = 0;
  std::uint32_t run = 0;
  std::uint32_t weight = 0;  // 0 while no run is pending
  for (std::uint8_t selector : selectors_) {
    if (auto ok = need(kGroupBytes); !ok) return failure(ok.error());
    const Group& group = groups_[selector];
    const std::uint8_t* in = input_.data();
    std::uint64_t pos = bit_pos_;
    for (unsigned left = kGroupSize; left > 0; --left) {
      const std::uint64_t window = load_be64(in + (pos >> 3)) << (pos & 7);
      const std::uint16_t entry = group.table[window >> (64 - kTableBits)];
      unsigned symbol;
      if (entry != 0) {
        symbol = entry & 0x1ff;
        pos += entry >> 9;
      } else {
        bit_pos_ = pos;
        auto slow = slow_symbol(group);
        if (!slow) return failure(slow.error());
        symbol = static_cast<unsigned>(*slow);
        pos = bit_pos_;
      }
      if (symbol <= 1) {  // RUNA, RUNB: the run's length in bijective base 2
        if (weight == 0) {
          run = 0;
          weight = 1;
        }
        if (weight >= kMaxRunWeight) {
          bit_pos_ = pos;
          EMBERFALL_BZIP2_BAD();
        }
        run += (symbol + 1) * weight;
        weight <<= 1;
        continue;
      }
      if (weight != 0) {
        if (run > max - n) {
          bit_pos_ = pos;
          EMBERFALL_BZIP2_BAD();
        }
        std::memset(out + n, mtf[0], run);
        counts_[mtf[0]] += run;
        n += run;
        weight = 0;
      }
      if (symbol == end_of_block) {
        bit_pos_ = pos;
        if (overran()) return truncated();
        return n;
      }
      if (n >= max) {
        bit_pos_ = pos;
        EMBERFALL_BZIP2_BAD();
      }
      const unsigned rank = symbol - 1;
      const std::uint8_t byte = mtf[rank];
      // Low ranks, the common case in most data, move with one vector copy
      // that may take a byte from before the list into slot 0.
      if (rank < kShiftSpan) {
        std::uint8_t span[kShiftSpan];
        std::memcpy(span, mtf + rank - kShiftSpan, kShiftSpan);
        std::memcpy(mtf + rank - kShiftSpan + 1, span, kShiftSpan);
      } else {
        std::memmove(mtf + 1, mtf, rank);
      }
      mtf[0] = byte;
      ++counts_[byte];
      out[n++] = byte;
    }
    bit_pos_ = pos;
    if (overran()) return truncated();
  }
  // The selectors ran out before the end of the block.
  EMBERFALL_BZIP2_BAD();
}

#undef EMBERFALL_BZIP2_BAD

// Expands the runs of four equal bytes and a count, hands the result to
// sink and answers its CRC.
Result<std::uint32_t> Bzip2Decoder::undo_runs(std::size_t count, const Sink& sink) {
  const std::uint8_t* bytes = block_bytes_.data();
  auto* out = reinterpret_cast<std::uint8_t*>(output_.data());
  std::size_t used = 0;
  std::uint32_t crc = 0;
  const auto flush = [&]() -> Result<> {
    crc = crc32_ieee(crc, out, used);
    auto sent = sink(std::string_view(output_.data(), used));
    used = 0;
    return sent;
  };
  std::size_t i = 0;
  while (i < count) {
    if (used > kOutputSize - kLongestRun) {
      if (auto sent = flush(); !sent) return failure(sent.error());
    }
    const std::uint8_t c = bytes[i];
    if (i + 3 < count && bytes[i + 1] == c && bytes[i + 2] == c && bytes[i + 3] == c) {
      // Four equal bytes always come with a count: without one the block is damaged.
      if (i + 4 >= count) return corrupt();
      const std::size_t length = 4 + bytes[i + 4];
      std::memset(out + used, c, length);
      used += length;
      i += 5;
    } else {
      out[used++] = c;
      ++i;
    }
  }
  if (used > 0) {
    if (auto sent = flush(); !sent) return failure(sent.error());
  }
  return crc;
}

}  // namespace launcher::zip
