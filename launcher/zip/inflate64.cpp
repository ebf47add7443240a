/*
 * Decodes a Deflate64 stream block by block into a sliding window and passes the output on in
 * pieces. run() resets the state, reads each block header and hands over to stored_block() or
 * huffman_block(), the latter with the fixed tables or those dynamic_tables() has just read. Bit
 * buffer, input position and window position live in members between these calls; the Huffman
 * routines work on local copies and write them back on success. fill_input() and flush() shift the
 * buffers, so positions must be read again after them.
 */
#include "launcher/zip/inflate64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace launcher::zip {

namespace {

constexpr std::size_t kHistory = 65536;
constexpr std::size_t kChunk = 1 << 20;
// The longest match is 3 + 65535 bytes. One may start at the last byte before the flush limit, so
// the window keeps this much room behind kHistory + kChunk.
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kSlack = 64;  // eight-byte match copies may run past the end
constexpr std::size_t kInputSize = 256 << 10;
constexpr std::size_t kInputPad = 64;
constexpr std::size_t kKeepBehind = 8;  // bytes the bit buffer may still hold
// How far past the input's end the reader may run before the stream counts as cut short. An
// eight-byte load from below this limit ends within 24 bytes, inside the 64-byte pad.
constexpr std::size_t kOverrunLimit = 16;

constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;
// Worst case, with a subtable for codes of up to 15 bits behind each primary slot: 1024 + 1024 *
// 32 = 33792 entries, an index that still fits an entry's 16-bit value.
constexpr std::size_t kLitTableSize = (1 << kLitBits) + (1 << kLitBits) * (1 << (15 - kLitBits));
constexpr std::size_t kDistTableSize = (1 << kDistBits) + (1 << kDistBits) * (1 << (15 - kDistBits));

// Table entry: bits 0-7 bits to drop, 8-12 extra bits (or subtable bits),
// 13-15 kind, 16-31 value.
constexpr std::uint32_t kLiteral = 1 << 13;
constexpr std::uint32_t kEnd = 1 << 14;
constexpr std::uint32_t kSub = 1 << 15;
// Shares the kEnd bit so that decoding needs one test for both; the nonzero value tells it from
// the true end of block.
constexpr std::uint32_t kInvalid = kEnd | (1u << 16);

constexpr std::uint32_t entry(std::uint32_t value, std::uint32_t extra, std::uint32_t kind = 0) {
  return (value << 16) | (extra << 8) | kind;
}

// Decoding entries by symbol, with the low eight bits left zero for build_table() to fill with the
// number of bits to drop.
struct SymbolInfo {
  std::array<std::uint32_t, 288> litlen{};
  std::array<std::uint32_t, 32> dist{};
  std::array<std::uint32_t, 19> codelen{};

  constexpr SymbolInfo() {
    constexpr std::uint16_t len_base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                          27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    constexpr std::uint8_t len_extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                          2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    constexpr std::uint16_t dist_base[] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    constexpr std::uint8_t dist_extra[] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
    for (std::uint32_t i = 0; i < 256; ++i) litlen[i] = entry(i, 0, kLiteral);
    litlen[256] = entry(0, 0, kEnd);
    for (std::uint32_t i = 0; i < 28; ++i) litlen[257 + i] = entry(len_base[i], len_extra[i]);
    litlen[285] = entry(3, 16);  // Deflate64: 3 + 16 extra bits
    litlen[286] = litlen[287] = kInvalid;
    for (std::uint32_t i = 0; i < 32; ++i) dist[i] = entry(dist_base[i], dist_extra[i]);
    for (std::uint32_t i = 0; i < 19; ++i) codelen[i] = entry(i, 0, kLiteral);
  }
};

constexpr SymbolInfo kSymbols;

std::unexpected<std::string> bad_data(std::string_view detail) {
  return failure("Invalid Deflate64 data: " + std::string(detail));
}

// Huffman codes are sent from their top bit down while the bit buffer is read from its low end, so
// tables are indexed by the reversed code: 110 becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) out = (out << 1) | (code & 1);
  return out;
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

Inflate64::Inflate64()
    : input_(kInputSize, kInputPad),
      window_(kHistory + kChunk + kMaxMatch + kSlack),
      litlen_table_(kLitTableSize),
      dist_table_(kDistTableSize) {}

// Canonical Huffman decoding table: a primary table indexed by the next
// primary_bits bits, with subtables for longer codes. Codes left unused by
// an incomplete code decode as invalid.
bool Inflate64::build_table(std::uint32_t* table, const std::uint8_t* lengths, unsigned count, unsigned primary_bits,
                            const std::uint32_t* values) {
  unsigned per_length[16] = {};
  for (unsigned i = 0; i < count; ++i) ++per_length[lengths[i]];
  per_length[0] = 0;
  int left = 1;
  unsigned max_length = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // left counts the codes still free at this length: three codes of length 1 give 2 - 3 = -1 and
    // are refused. A positive rest is an incomplete code and passes.
    left = (left << 1) - static_cast<int>(per_length[len]);
    if (left < 0) return false;  // over-subscribed
    if (per_length[len] != 0) max_length = len;
  }
  const std::uint32_t primary_size = 1u << primary_bits;
  std::fill(table, table + primary_size, kInvalid);
  std::uint32_t next_code[16] = {};
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    // First code of each length: symbol lengths 2, 1, 3, 3 give 0 for length 1, (0 + 1) * 2 = 2
    // for length 2 and (2 + 1) * 2 = 6 for length 3.
    code = (code + per_length[len - 1]) << 1;
    next_code[len] = code;
  }
  const unsigned sub_bits = max_length > primary_bits ? max_length - primary_bits : 0;
  std::uint32_t next_sub = primary_size;
  for (unsigned sym = 0; sym < count; ++sym) {
    const unsigned len = lengths[sym];
    if (len == 0) continue;
    const std::uint32_t rev = reverse_bits(next_code[len]++, len);
    if (len <= primary_bits) {
      // The bits above a short code belong to whatever follows it, so all slots whose low bits
      // match get the entry: a 2-bit code fills 256 of 1024 slots.
      for (std::uint32_t i = rev; i < primary_size; i += 1u << len) table[i] = values[sym] | len;
      continue;
    }
    const std::uint32_t prefix = rev & (primary_size - 1);
    // The first long code with this prefix claims a subtable and later ones share it. Subtables
    // are sized for the longest code: with 10 primary bits and a longest code of 13 they have
    // eight entries.
    if (table[prefix] == kInvalid) {
      table[prefix] = entry(next_sub, sub_bits, kSub) | primary_bits;
      std::fill(table + next_sub, table + next_sub + (1u << sub_bits), kInvalid);
      next_sub += 1u << sub_bits;
    }
    const std::uint32_t base = table[prefix] >> 16;
    const unsigned rest_len = len - primary_bits;
    for (std::uint32_t i = rev >> primary_bits; i < (1u << sub_bits); i += 1u << rest_len) {
      table[base + i] = values[sym] | rest_len;
    }
  }
  return true;
}

// Moves the unread input (and the few bytes behind it that the bit buffer
// may still hold) to the front and tops the buffer up from the source.
void Inflate64::fill_input() {
  // Never past the end: the reader's position beyond it must survive the
  // move, or a cut stream reads zeros for ever.
  const std::size_t keep_from = std::min(in_pos_ > kKeepBehind ? in_pos_ - kKeepBehind : 0, input_.end());
  in_pos_ -= keep_from;
  if (auto read = input_.refill(keep_from); !read) source_error_ = std::move(read);
  // Past the end the reader sees zeros; a little is normal look-ahead.
  if (in_pos_ > input_.end() + kOverrunLimit) in_pos_ = input_.end() + kOverrunLimit;
}

// Sends what has not been sent, then moves the last 64 KiB to the front so that later matches can
// still reach it. If the sink fails, nothing moves.
Result<> Inflate64::flush(const Sink& sink) {
  if (out_pos_ > flushed_) {
    auto sent = sink(std::string_view(reinterpret_cast<const char*>(window_.data()) + flushed_, out_pos_ - flushed_));
    if (!sent) return sent;
  }
  if (out_pos_ > kHistory) {
    std::memmove(window_.data(), window_.data() + out_pos_ - kHistory, kHistory);
    // Follows the stream's first byte as the window slides: after 1000 bytes of output it goes
    // from 65536 to 64536, and to 0 once at least 64 KiB lie behind.
    history_start_ = out_pos_ - history_start_ >= kHistory ? 0 : kHistory - (out_pos_ - history_start_);
    out_pos_ = kHistory;
  }
  flushed_ = out_pos_;
  return {};
}

// Tops the bit buffer up to at least 56 bits, using the caller's locals in, in_pos, bitbuf and
// bitcount, and returns from the caller on overrun. With 10 bits held it takes (63 - 10) / 8 = 6
// bytes and ends at 58. Bits loaded above bitcount may stay in bitbuf, as the next load ORs the
// same bits onto them.
#define EMBERFALL_REFILL()                                          \
  do {                                                              \
    if (input_.end() < in_pos + 8) [[unlikely]] {                   \
      in_pos_ = in_pos;                                             \
      fill_input();                                                 \
      in_pos = in_pos_;                                             \
      if (in_pos >= input_.end() + kOverrunLimit) return overrun(); \
    }                                                               \
    bitbuf |= load64(in + in_pos) << bitcount;                      \
    in_pos += (63 - bitcount) >> 3;                                 \
    bitcount |= 56;                                                 \
  } while (false)

#define EMBERFALL_DROP(n) \
  do {                    \
    bitbuf >>= (n);       \
    bitcount -= (n);      \
  } while (false)

// A failed source read also looks like an early end of input, so its error goes first.
Result<> Inflate64::overrun() {
  if (!source_error_) return failure(source_error_.error());
  return failure("Unexpected end of compressed data");
}

Result<> Inflate64::huffman_block(const Sink& sink, const std::uint32_t* lit, const std::uint32_t* dist) {
  // Both pointers are taken once, so refills and flushes must leave the buffers at their
  // addresses.
  const std::uint8_t* in = input_.data();
  std::uint8_t* out = window_.data();
  std::uint64_t bitbuf = bitbuf_;
  unsigned bitcount = bitcount_;
  std::size_t in_pos = in_pos_;
  std::size_t pos = out_pos_;
  constexpr std::size_t kLimit = kHistory + kChunk;
  constexpr std::uint64_t kLitMask = (1u << kLitBits) - 1;
  constexpr std::uint64_t kDistMask = (1u << kDistBits) - 1;
  for (;;) {
    if (pos >= kLimit) [[unlikely]] {
      out_pos_ = pos;
      auto flushed = flush(sink);
      if (!flushed) return flushed;
      pos = out_pos_;
    }
    EMBERFALL_REFILL();
    std::uint32_t e = lit[bitbuf & kLitMask];
    if (e & kSub) {
      EMBERFALL_DROP(kLitBits);
      e = lit[(e >> 16) + (bitbuf & ((1u << ((e >> 8) & 31)) - 1))];
    }
    EMBERFALL_DROP(e & 0xFF);
    if (e & kLiteral) {
      out[pos++] = static_cast<std::uint8_t>(e >> 16);
      continue;
    }
    if (e & kEnd) {
      if (e >> 16) return bad_data("invalid literal/length code");
      bitbuf_ = bitbuf;
      bitcount_ = bitcount;
      in_pos_ = in_pos;
      out_pos_ = pos;
      return {};
    }
    unsigned extra = (e >> 8) & 31;
    const std::size_t length = (e >> 16) + (bitbuf & ((1u << extra) - 1));
    EMBERFALL_DROP(extra);
    // A length takes up to 15 + 16 = 31 bits and a distance up to 15 + 14 = 29; together that is
    // 60, more than the 56 one refill guarantees.
    EMBERFALL_REFILL();
    std::uint32_t d = dist[bitbuf & kDistMask];
    if (d & kSub) {
      EMBERFALL_DROP(kDistBits);
      d = dist[(d >> 16) + (bitbuf & ((1u << ((d >> 8) & 31)) - 1))];
    }
    EMBERFALL_DROP(d & 0xFF);
    if (d & kEnd) return bad_data("invalid distance code");
    extra = (d >> 8) & 31;
    const std::size_t distance = (d >> 16) + (bitbuf & ((1u << extra) - 1));
    EMBERFALL_DROP(extra);
    // Keeps the copy within this stream's own output: after 5 bytes, a distance of 6 is refused.
    if (distance > pos - history_start_) return bad_data("distance too far back");

    std::uint8_t* dst = out + pos;
    const std::uint8_t* src = dst - distance;
    // Eight-byte steps need a distance of at least 8, or they would read bytes not yet written.
    // The last step may write up to 7 bytes too many; they lie past pos, to be overwritten or left
    // unsent.
    if (distance >= 8) {
      for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, src + i, 8);
        std::memcpy(dst + i, &v, 8);
      }
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
    pos += length;
  }
}

Result<> Inflate64::stored_block(const Sink& sink) {
  // Back to the byte boundary, then read the rest straight from the input.
  bitbuf_ >>= bitcount_ & 7;
  // Whole bytes in the bit buffer go back to the input: of 59 bits, 3 are dropped and the other 56
  // move in_pos_ back by 7. This is why fill_input() keeps bytes behind in_pos_.
  bitcount_ &= ~7u;
  in_pos_ -= bitcount_ / 8;
  // Cleared in full, since bits left above the count would be ORed with those of a different
  // position at the next refill.
  bitbuf_ = 0;
  bitcount_ = 0;
  if (input_.end() < in_pos_ + 4) fill_input();
  if (input_.end() < in_pos_ + 4) return overrun();
  const std::uint8_t* header = input_.data() + in_pos_;
  const std::size_t length = header[0] | (header[1] << 8);
  const std::size_t complement = header[2] | (header[3] << 8);
  if ((length ^ 0xFFFF) != complement) return bad_data("invalid stored block length");
  in_pos_ += 4;
  std::size_t left = length;
  while (left > 0) {
    if (in_pos_ >= input_.end()) fill_input();
    if (in_pos_ >= input_.end()) return overrun();
    // A match before this block may have ended beyond the limit; without the flush, the room
    // computed below would wrap around.
    if (out_pos_ >= kHistory + kChunk) {
      auto flushed = flush(sink);
      if (!flushed) return flushed;
    }
    const std::size_t n = std::min({left, input_.end() - in_pos_, kHistory + kChunk - out_pos_});
    std::memcpy(window_.data() + out_pos_, input_.data() + in_pos_, n);
    out_pos_ += n;
    in_pos_ += n;
    left -= n;
  }
  return {};
}

Result<> Inflate64::dynamic_tables() {
  const std::uint8_t* in = input_.data();
  std::uint64_t bitbuf = bitbuf_;
  unsigned bitcount = bitcount_;
  std::size_t in_pos = in_pos_;

  EMBERFALL_REFILL();
  const unsigned hlit = static_cast<unsigned>(bitbuf & 31) + 257;
  const unsigned hdist = static_cast<unsigned>((bitbuf >> 5) & 31) + 1;
  const unsigned hclen = static_cast<unsigned>((bitbuf >> 10) & 15) + 4;
  EMBERFALL_DROP(14);
  constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t codelen_lengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    // The header leaves at least 42 bits, enough for 14 of the up to 19 lengths.
    if (bitcount < 3) EMBERFALL_REFILL();
    codelen_lengths[kOrder[i]] = static_cast<std::uint8_t>(bitbuf & 7);
    EMBERFALL_DROP(3);
  }
  std::uint32_t codelen_table[1 << kCodeLenBits];
  if (!build_table(codelen_table, codelen_lengths, 19, kCodeLenBits, kSymbols.codelen.data())) {
    return bad_data("invalid code length code");
  }
  std::uint8_t lengths[288 + 32] = {};
  unsigned n = 0;
  // Literal/length and distance code lengths form one sequence, so a repeat may run from the first
  // group into the second.
  while (n < hlit + hdist) {
    EMBERFALL_REFILL();
    const std::uint32_t e = codelen_table[bitbuf & ((1u << kCodeLenBits) - 1)];
    if (e & kEnd) return bad_data("invalid code length code");
    EMBERFALL_DROP(e & 0xFF);
    const unsigned sym = e >> 16;
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (sym < 16) {
      lengths[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      if (n == 0) return bad_data("repeat with no previous length");
      value = lengths[n - 1];
      repeat = 3 + static_cast<unsigned>(bitbuf & 3);
      EMBERFALL_DROP(2);
    } else if (sym == 17) {
      repeat = 3 + static_cast<unsigned>(bitbuf & 7);
      EMBERFALL_DROP(3);
    } else {
      repeat = 11 + static_cast<unsigned>(bitbuf & 127);
      EMBERFALL_DROP(7);
    }
    // Checked before the fill to keep it inside lengths, whose 288 + 32 places are the most the
    // header can ask for.
    if (n + repeat > hlit + hdist) return bad_data("too many code lengths");
    std::fill(lengths + n, lengths + n + repeat, value);
    n += repeat;
  }
  if (lengths[256] == 0) return bad_data("no end-of-block code");
  if (!build_table(litlen_table_.data(), lengths, hlit, kLitBits, kSymbols.litlen.data())) {
    return bad_data("invalid literal/length code lengths");
  }
  if (!build_table(dist_table_.data(), lengths + hlit, hdist, kDistBits, kSymbols.dist.data())) {
    return bad_data("invalid distance code lengths");
  }
  bitbuf_ = bitbuf;
  bitcount_ = bitcount;
  in_pos_ = in_pos;
  return {};
}

Result<> Inflate64::run(const Source& source, const Sink& sink) {
  // Built on the first run and kept for later ones. The fixed lengths form valid codes, so the
  // results of build_table() need no check.
  if (static_lit_.empty()) {
    static_lit_.resize(kLitTableSize);
    static_dist_.resize(kDistTableSize);
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    build_table(static_lit_.data(), lengths, 288, kLitBits, kSymbols.litlen.data());
    std::fill(lengths, lengths + 32, 5);
    build_table(static_dist_.data(), lengths, 32, kDistBits, kSymbols.dist.data());
  }
  input_.start(source);
  source_error_ = {};
  in_pos_ = 0;
  bitbuf_ = 0;
  bitcount_ = 0;
  // Output starts behind an empty history, so out_pos_ - history_start_ is how far back a distance
  // may reach.
  out_pos_ = flushed_ = history_start_ = kHistory;

  const std::uint8_t* in = input_.data();
  bool last = false;
  while (!last) {
    std::uint64_t bitbuf = bitbuf_;
    unsigned bitcount = bitcount_;
    std::size_t in_pos = in_pos_;
    EMBERFALL_REFILL();
    last = (bitbuf & 1) != 0;
    const auto type = static_cast<unsigned>((bitbuf >> 1) & 3);
    EMBERFALL_DROP(3);
    bitbuf_ = bitbuf;
    bitcount_ = bitcount;
    in_pos_ = in_pos;
    Result<> done;
    if (type == 0) {
      done = stored_block(sink);
    } else if (type == 1) {
      done = huffman_block(sink, static_lit_.data(), static_dist_.data());
    } else if (type == 2) {
      done = dynamic_tables();
      if (done) done = huffman_block(sink, litlen_table_.data(), dist_table_.data());
    } else {
      return bad_data("invalid block type");
    }
    if (!done) return done;
  }
  // Bits read past the real end of the input are a truncated stream.
  if (in_pos_ - bitcount_ / 8 > input_.end()) return overrun();
  // Blocks end without a flush, so the last piece is still waiting in the window.
  return flush(sink);
}

#undef EMBERFALL_REFILL
#undef EMBERFALL_DROP

}  // namespace launcher::zip
