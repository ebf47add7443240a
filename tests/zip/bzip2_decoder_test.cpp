// The bzip2 decoder on its own, against libbz2: streams libbz2 writes, and
// blocks written here by hand that no encoder makes (any sorted column, any
// origin, the old randomised form), which must decode to libbz2's bytes.

#include "launcher/zip/bzip2_decoder.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

// libbz2 needs room for the input plus 1% and 600 bytes in the worst case; 2% and 1024 bytes cover
// that. size goes in as the capacity and comes back as the length written.
std::string compress(const std::string& plain, int level) {
  std::vector<char> out(plain.size() + plain.size() / 50 + 1024);
  auto size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(plain.data()),
                                     static_cast<unsigned>(plain.size()), level, 0, 0),
            BZ_OK);
  return {out.data(), size};
}

// Decodes the stream handed out in pieces of piece bytes.
Result<std::string> decode(std::string_view stream, std::size_t piece = 4096) {
  // stream is captured by reference, so each call takes up where the last one stopped. Ten bytes
  // in pieces of 7 come as 7, 3 and then empty spans, which mean the end of input.
  const zip::Bzip2Decoder::Source source = [&stream, piece]() -> Result<std::span<const char>> {
    const std::size_t n = std::min(stream.size(), piece);
    const std::span<const char> next(stream.data(), n);
    stream.remove_prefix(n);
    return next;
  };
  std::string out;
  zip::Bzip2Decoder decoder;
  auto done = decoder.run(source, [&](std::string_view chunk) -> Result<> {
    out += chunk;
    return {};
  });
  if (!done) return failure(done.error());
  return out;
}

// What libbz2 hands out for the stream before it stops, and whether it
// reached the stream's end.
struct LibbzOutput {
  std::string bytes;
  bool whole = false;
};

// Gives libbz2 the whole input at once, so only the output buffer has to be renewed. BZ_OK with
// room left in the buffer means the input ran out early: the loop ends there and whole stays
// false. On an error the bytes already handed out are kept.
LibbzOutput decode_with_libbz2(const std::string& stream) {
  LibbzOutput got;
  bz_stream s{};
  BZ2_bzDecompressInit(&s, 0, 0);
  s.next_in = const_cast<char*>(stream.data());
  s.avail_in = static_cast<unsigned>(stream.size());
  std::vector<char> buffer(1 << 16);
  int rc = BZ_OK;
  do {
    s.next_out = buffer.data();
    s.avail_out = static_cast<unsigned>(buffer.size());
    rc = BZ2_bzDecompress(&s);
    got.bytes.append(buffer.data(), buffer.size() - s.avail_out);
  } while (rc == BZ_OK && s.avail_out == 0);
  BZ2_bzDecompressEnd(&s);
  got.whole = rc == BZ_STREAM_END;
  return got;
}

// Writes one block straight from its sorted column, move-to-front coded
// with 9-bit codes for every symbol.
class BlockWriter {
 public:
  // Writes header, block and end marker in one pass. The column is taken as already sorted and is
  // not checked, which lets a test use any bytes with any origin. Use a new writer for each
  // stream: acc_ and count_ are not reset here, so leftover bits would run into the next one.
  std::string stream(std::string_view column, std::uint32_t origin, bool randomised, std::uint32_t crc) {
    out_ = "BZh9";
    // The 48-bit block magic goes out in two halves, as put takes at most 32 bits.
    put(0x314159, 24);
    put(0x265359, 24);
    put(crc, 32);
    put(randomised ? 1 : 0, 1);
    put(origin, 24);

    std::array<bool, 256> used{};
    for (char c : column) used[static_cast<std::uint8_t>(c)] = true;
    std::vector<std::uint8_t> list;
    std::uint32_t groups = 0;
    for (unsigned i = 0; i < 16; ++i) {
      for (unsigned j = 0; j < 16; ++j) {
        // The byte map has two levels: 16 bits for the groups in use, then 16 bits for each such
        // group. The letter a, 0x61, sets 0x0200 for group 6 and 0x4000 within it.
        if (used[i * 16 + j]) groups |= 0x8000u >> i;
      }
    }
    put(groups, 16);
    for (unsigned i = 0; i < 16; ++i) {
      if ((groups & (0x8000u >> i)) == 0) continue;
      std::uint32_t bits = 0;
      for (unsigned j = 0; j < 16; ++j) {
        if (used[i * 16 + j]) {
          bits |= 0x8000u >> j;
          // Filled in ascending byte order, which is the order the decoder's move-to-front list
          // starts with.
          list.push_back(static_cast<std::uint8_t>(i * 16 + j));
        }
      }
      put(bits, 16);
    }

    std::vector<unsigned> symbols;
    std::size_t run = 0;
    const auto end_run = [&] {
      // Run lengths are written lowest digit first with the digits 1 (RUNA) and 2 (RUNB), each
      // place worth twice the one before. A run of 5 gives RUNA, RUNB: 1 + 2 * 2. A run of 4 gives
      // RUNB, RUNA: 2 + 1 * 2.
      for (; run > 0; run = (run - 1) / 2) {
        symbols.push_back(run % 2 == 1 ? 0 : 1);  // RUNA, RUNB
        if (run % 2 == 0) --run;
      }
    };
    for (char c : column) {
      const auto at = std::find(list.begin(), list.end(), static_cast<std::uint8_t>(c));
      const auto rank = static_cast<unsigned>(at - list.begin());
      if (rank == 0) {
        ++run;
        continue;
      }
      // The pending run comes before this byte in the column, so its symbols must go out first.
      end_run();
      std::rotate(list.begin(), at, at + 1);
      // Symbols 0 and 1 are taken by the run codes, so rank 1 becomes symbol 2.
      symbols.push_back(rank + 1);
    }
    end_run();
    // Two run codes, one symbol for each rank above 0, and the end-of-block symbol. With all 256
    // bytes in use that is 258 symbols, the last being 257, which still fits in 9 bits.
    const auto alphabet = static_cast<unsigned>(std::count(used.begin(), used.end(), true)) + 2;
    symbols.push_back(alphabet - 1);

    put(2, 3);  // two groups, only the first used
    // One selector serves 50 symbols, rounded up, so 51 symbols need two. The format demands at
    // least two tables, and a single 0 bit selects the first one each time.
    const std::size_t selectors = (symbols.size() + 49) / 50;
    put(static_cast<std::uint32_t>(selectors), 15);
    for (std::size_t i = 0; i < selectors; ++i) put(0, 1);
    for (unsigned group = 0; group < 2; ++group) {
      // The starting length is 9 and a 0 bit per symbol keeps it. With equal lengths the codes are
      // handed out in symbol order, so each code is the symbol's own number and can be written
      // directly.
      put(9, 5);
      for (unsigned i = 0; i < alphabet; ++i) put(0, 1);
    }
    for (unsigned symbol : symbols) put(symbol, 9);

    put(0x177245, 24);
    put(0x385090, 24);
    put(crc, 32);  // one block: the stream's CRC is the block's
    // Fills the last byte with zero bits on the right: 3 pending bits are shifted up by 5.
    if (count_ > 0) out_ += static_cast<char>(acc_ << (8 - count_));
    return out_;
  }

 private:
  // Writes the low bits of value, highest first, as bzip2 reads them: put(5, 3) gives 1, 0, 1.
  void put(std::uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++count_ == 8) {
        out_ += static_cast<char>(acc_);
        count_ = 0;
        acc_ = 0;
      }
    }
  }

  std::string out_;
  std::uint32_t acc_ = 0;
  unsigned count_ = 0;
};

TEST(Bzip2Decoder, DecodesWhatLibbz2WritesInAnyPieces) {
  std::string runs;
  // bzip2 follows four equal bytes with a count of 0 to 255, so one count reaches 259 bytes at
  // most and a run of 260 has to be split.
  for (unsigned length : {1u, 3u, 4u, 5u, 200u, 258u, 259u, 260u, 1000u, 70000u})
    runs += std::string(length, 'r') + "x";
  std::mt19937 random(5);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const struct {
    const char* name;
    std::string plain;
    // The block size in units of 100000 bytes, so 450000 bytes of text at level 1 take several
    // blocks.
    int level;
  } cases[] = {
      {"text, one block", test::sample_text(50000, 1), 9},
      {"text, many blocks", test::sample_text(450000, 2), 1},
      {"random bytes", noise, 2},
      {"runs around the four-byte mark", runs, 9},
      {"one byte repeated", std::string(3000000, 'z'), 1},
      {"a period that fills the block", std::string(100000, 'a') + std::string(100000, 'b'), 1},
      {"nothing", "", 9},
  };
  for (const auto& c : cases) {
    const std::string stream = compress(c.plain, c.level);
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
      // Over 100000 bytes this would mean more than 14000 calls to the source per stream.
      if (piece == 7 && stream.size() > 100000) continue;
      auto out = decode(stream, piece);
      ASSERT_TRUE(out) << c.name << ": " << out.error();
      EXPECT_TRUE(*out == c.plain) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(Bzip2Decoder, HandWrittenBlocksGiveLibbz2sBytes) {
  // Random columns make permutations of many cycles, which a stream from
  // an encoder never has; small alphabets make runs with any count.
  std::mt19937 random(11);
  for (unsigned round = 0; round < 24; ++round) {
    // The first rounds end in four equal bytes with no count after them.
    const std::size_t size = round == 0 ? 4 : round == 1 ? 9 : 1 + random() % 5000;
    // With one letter, round 0 is aaaa and round 1 is nine a's, read as four, a count byte and
    // four more. With 256 letters the sum wraps round in the cast, so any byte value can occur.
    const unsigned letters = round < 2 ? 1 : round % 3 == 0 ? 2 : round % 3 == 1 ? 5 : 256;
    std::string column(size, '\0');
    for (char& c : column) c = static_cast<char>('a' + random() % letters);
    // Kept below size, because the origin must point at a row of the block.
    const auto origin = static_cast<std::uint32_t>(random() % size);
    const bool randomised = round % 2 == 1;

    // First with no CRC, to learn the bytes libbz2 makes of the block.
    BlockWriter writer;
    // libbz2 compares the CRC only after handing out the block, so the bytes arrive even though 0
    // is normally the wrong value.
    const LibbzOutput first = decode_with_libbz2(writer.stream(column, origin, randomised, 0));
    // bzip2 runs CRC-32 from the highest bit down, as crc32_ieee does; zlib's bit-reversed crc32
    // would give another value.
    const std::uint32_t crc =
        crc32_ieee(0, reinterpret_cast<const unsigned char*>(first.bytes.data()), first.bytes.size());
    BlockWriter again;
    const std::string stream = again.stream(column, origin, randomised, crc);
    const LibbzOutput reference = decode_with_libbz2(stream);
    auto out = decode(stream, 1 + random() % 300);
    if (!reference.whole) {  // a run of four at the very end, which libbz2 refuses too
      EXPECT_EQ(out ? "ok" : out.error(), "bzip2: corrupt compressed data") << "round " << round;
      continue;
    }
    ASSERT_TRUE(out) << "round " << round << ": " << out.error();
    EXPECT_TRUE(*out == reference.bytes) << "round " << round;
  }
}

TEST(Bzip2Decoder, DamagedStreamsFailWithLibbz2sVerdict) {
  const std::string plain = test::sample_text(250000, 3);
  const std::string good = compress(plain, 1);
  ASSERT_GT(good.size(), 1000u);
  const auto flipped = [&](std::size_t byte, unsigned bit) {
    std::string s = good;
    // Flips exactly one bit. Bytes 0 to 3 are the header, 4 to 9 the first block's magic and 10 to
    // 13 its CRC, so the cases below hit the magic with byte 5 and the CRC with byte 11.
    s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
    return s;
  };
  const struct {
    const char* name;
    std::string stream;
    const char* error;
  } cases[] = {
      {"empty", "", "Unexpected end of compressed data"},
      {"cut in the header", good.substr(0, 2), "Unexpected end of compressed data"},
      {"cut in the block's tables", good.substr(0, 40), "Unexpected end of compressed data"},
      {"cut in the first block", good.substr(0, good.size() / 3), "Unexpected end of compressed data"},
      {"cut before the end marker's CRC", good.substr(0, good.size() - 3), "Unexpected end of compressed data"},
      {"not bzip2", "PK\x03\x04", "bzip2: not bzip2 data"},
      {"block size 0", "BZh0" + good.substr(4), "bzip2: not bzip2 data"},
      {"damaged block magic", flipped(5, 3), "bzip2: corrupt compressed data"},
      {"damaged block CRC", flipped(11, 0), "bzip2: corrupt compressed data"},
      {"damaged data", flipped(good.size() / 2, 4), "bzip2: corrupt compressed data"},
      {"damaged stream CRC", flipped(good.size() - 2, 6), "bzip2: corrupt compressed data"},
  };
  for (const auto& c : cases) {
    auto out = decode(c.stream);
    // A decode that wrongly succeeds yields ok, which matches none of the expected messages.
    EXPECT_EQ(out ? "ok" : out.error(), c.error) << c.name;
    const LibbzOutput reference = decode_with_libbz2(c.stream);
    EXPECT_FALSE(reference.whole) << c.name;
  }
  // What follows the end marker is not the stream's.
  auto trailing = decode(good + "trailing bytes");
  ASSERT_TRUE(trailing) << trailing.error();
  EXPECT_TRUE(*trailing == plain);
}

}  // namespace
}  // namespace launcher
