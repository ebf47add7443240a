// The rolled checksum is the checksum of the window it stands on, at every
// offset, for window lengths that do and do not fill the direct
// computation's four chains.

#include "launcher/delta/rolling_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace launcher::delta {
namespace {

// The definition, term by term: sum of T[x_i] * M^(L-1-i) mod 2^64.
std::uint64_t by_definition(std::string_view window) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    std::uint64_t power = 1;
    for (std::size_t k = 0; k + 1 + i < window.size(); ++k) power *= kRollingMultiplier;
    sum += rolling_byte_table()[static_cast<unsigned char>(window[i])] * power;
  }
  return sum;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(RollingChecksum, MatchesTheDefinitionAtEveryOffset) {
  const std::string buffer = random_bytes(300, 1) + std::string(40, '\0') + std::string(40, '\xff');
  for (const std::size_t length : {1, 2, 3, 4, 5, 7, 16, 33, 64, 255}) {
    SCOPED_TRACE(length);
    RollingChecksum rolling(length);
    rolling.reset(std::span(buffer.data(), length));
    for (std::size_t offset = 0; offset + length <= buffer.size(); ++offset) {
      const std::string_view window(buffer.data() + offset, length);
      const std::uint64_t expected = by_definition(window);
      ASSERT_EQ(window_hash(window), expected) << "direct, at offset " << offset;
      ASSERT_EQ(rolling.hash(), expected) << "rolled, at offset " << offset;
      ASSERT_EQ(rolling.weak(), static_cast<std::uint32_t>(expected >> 32));
      if (offset + length < buffer.size()) {
        rolling.roll(static_cast<unsigned char>(buffer[offset]), static_cast<unsigned char>(buffer[offset + length]));
      }
    }
  }
}

// Runs of one byte and short repeated patterns are common in game data (padding,
// empty tables); a checksum that sent them all to one value would make every
// offset of such a run a false hit.
TEST(RollingChecksum, RepetitiveWindowsStayApart) {
  constexpr std::size_t kLength = 4096;
  std::set<std::uint32_t> weaks;
  std::size_t windows = 0;
  for (int byte = 0; byte < 256; ++byte) {
    weaks.insert(weak_of(window_hash(std::string(kLength, static_cast<char>(byte)))));
    ++windows;
  }
  for (const std::size_t period : {2, 4, 8, 16, 32, 64}) {
    for (unsigned seed = 0; seed < 8; ++seed) {
      const std::string pattern = random_bytes(period, seed + 100);
      std::string window;
      while (window.size() < kLength) window += pattern;
      weaks.insert(weak_of(window_hash(window)));
      ++windows;
    }
  }
  EXPECT_EQ(weaks.size(), windows);
}

}  // namespace
}  // namespace launcher::delta
