#pragma once

// The weak checksum of a block map: a polynomial hash over a window,
//   h = sum of T[x_i] * M^(L-1-i)  (mod 2^64),
// where T maps each byte value to a fixed random 64-bit word. It rolls one
// byte in O(1): h' = h * M - T[out] * M^L + T[in]. The map keeps the top 32
// bits, which depend on every byte of the window.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace launcher::delta {

using ByteTable = std::array<std::uint64_t, 256>;

// Part of the map format: changing either changes every map.
inline constexpr std::uint64_t kRollingMultiplier = 0x9E3779B97F4A7C15ULL;
const ByteTable& rolling_byte_table();

// The 32 bits a map records for a window whose full hash is h.
inline std::uint32_t weak_of(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

// The full hash of one window, computed directly (four independent chains,
// so it runs at the multiplier's throughput rather than its latency).
std::uint64_t window_hash(std::span<const char> window);

// Rolls a window of fixed length along a buffer.
class RollingChecksum {
 public:
  explicit RollingChecksum(std::size_t window_length);

  std::size_t window_length() const { return length_; }
  // Starts over at the window given (of window_length() bytes).
  void reset(std::span<const char> window) { hash_ = window_hash(window); }
  // Moves the window one byte on: out leaves at the front, in joins at the back.
  void roll(unsigned char out, unsigned char in) { hash_ = next(hash_, out, in); }
  // The hash after one roll from h, for loops that keep it in a register.
  std::uint64_t next(std::uint64_t h, unsigned char out, unsigned char in) const {
    return h * kRollingMultiplier - leaving_[out] + table_[in];
  }
  std::uint64_t hash() const { return hash_; }
  std::uint32_t weak() const { return weak_of(hash_); }

 private:
  std::size_t length_;
  const ByteTable& table_;
  ByteTable leaving_;  // T[x] * M^L
  std::uint64_t hash_ = 0;
};

}  // namespace launcher::delta
