/*
 * Computes a window's 64-bit hash from scratch and prepares the table with which RollingChecksum
 * moves that hash on by one byte. Both draw on one byte table built at compile time. The
 * arithmetic is unsigned and wraps modulo 2^64, so a rolled hash equals what window_hash gives for
 * the same bytes.
 */
#include "launcher/delta/rolling_checksum.h"

namespace launcher::delta {

namespace {

// splitmix64 from seed 0: a fixed, well-spread table anyone can rebuild.
constexpr ByteTable make_byte_table() {
  ByteTable table{};
  std::uint64_t state = 0;
  for (auto& word : table) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    word = z ^ (z >> 31);
  }
  return table;
}

constexpr ByteTable kByteTable = make_byte_table();

// Squares the base once per exponent bit: 5 is binary 101, giving base * base^4. Exponent 0 gives
// 1, which leaves h as it is for windows shorter than four bytes.
std::uint64_t power(std::uint64_t base, std::size_t exponent) {
  std::uint64_t result = 1;
  while (exponent > 0) {
    if (exponent & 1) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

}  // namespace

const ByteTable& rolling_byte_table() { return kByteTable; }

std::uint64_t window_hash(std::span<const char> window) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(window.data());
  const std::size_t size = window.size();
  // Taking the remainder first keeps bytes[i + 3] in bounds. With size 10, head is 2, the chains
  // take two steps each, and h is multiplied by M^8.
  const std::size_t head = size % 4;
  // Horner's rule over the first bytes, then four chains over the rest:
  // chain j takes the bytes at 4k + j, stepping by M^4.
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < head; ++i) h = h * kRollingMultiplier + kByteTable[bytes[i]];
  constexpr std::uint64_t m2 = kRollingMultiplier * kRollingMultiplier;
  constexpr std::uint64_t m3 = m2 * kRollingMultiplier;
  constexpr std::uint64_t m4 = m2 * m2;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  std::uint64_t d = 0;
  for (std::size_t i = head; i < size; i += 4) {
    a = a * m4 + kByteTable[bytes[i]];
    b = b * m4 + kByteTable[bytes[i + 1]];
    c = c * m4 + kByteTable[bytes[i + 2]];
    d = d * m4 + kByteTable[bytes[i + 3]];
  }
  const std::uint64_t tail = a * m3 + b * m2 + c * kRollingMultiplier + d;
  return h * power(kRollingMultiplier, size - head) + tail;
}

RollingChecksum::RollingChecksum(std::size_t window_length) : length_(window_length), table_(kByteTable), leaving_() {
  // next() multiplies by M before it subtracts, so the leaving byte's weight is M^L by then, not
  // M^(L-1).
  const std::uint64_t shift = power(kRollingMultiplier, window_length);
  for (std::size_t i = 0; i < leaving_.size(); ++i) leaving_[i] = kByteTable[i] * shift;
}

}  // namespace launcher::delta
