#pragma once

// Undoes the block sort of one bzip2 block: from the block's last column
// and its origin, the block's bytes in order.
//
// The bytes come from following a chain through a table of the block's
// size, one cache miss per byte. One chain leaves the core idle while it
// waits, so the cycle is cut at a few dozen fixed positions into arcs that
// are followed eight at a time, each into its own pieces of a scratch
// buffer, and joined in order at the end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace launcher::zip {

class BlockUnsort {
 public:
  // bytes holds the last column on entry and the block's bytes on return;
  // counts[c] is how often c occurs in it. Follows the chain from origin for
  // count steps, around again if its cycle is shorter, as libbz2 does.
  void run(std::uint8_t* bytes, std::size_t count, std::uint32_t origin, const std::array<std::uint32_t, 256>& counts);

 private:
  struct Arc {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the next arc's start
    std::uint32_t length = 0;
    std::uint32_t first_piece = 0;
  };

  void walk(std::size_t count);
  // The arc that starts at position, or where one starting there belongs.
  std::size_t arc_at(std::uint32_t position) const;

  std::vector<std::uint32_t> next_;  // each position's successor and its byte
  std::vector<std::uint64_t> is_start_;
  std::vector<Arc> arcs_;
  std::vector<std::uint8_t> pieces_;
  std::vector<std::uint32_t> piece_after_;
};

}  // namespace launcher::zip
