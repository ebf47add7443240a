#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace launcher::delta {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of one block at a time, reusing one digest context: a thread
// hashes many blocks with it. Not shared between threads.
class BlockHasher {
 public:
  BlockHasher();
  BlockHasher(BlockHasher&&) noexcept;
  BlockHasher& operator=(BlockHasher&&) noexcept;
  ~BlockHasher();

  // False only when the library failed.
  bool hash(std::span<const char> bytes, Sha256Digest& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace launcher::delta
