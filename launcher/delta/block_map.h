#pragma once

// A block map: what a client needs to rebuild a file from an older copy it
// has. The encoding is described in docs/block-map.md.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/delta/strong_hash.h"

namespace launcher::delta {

inline constexpr std::uint16_t kBlockMapVersion = 1;
inline constexpr std::size_t kBlockMapHeaderSize = 64;
inline constexpr std::uint32_t kMinBlockSize = 4096;
inline constexpr std::uint32_t kMaxBlockSize = 1U << 20;
inline constexpr std::size_t kMinStrongLength = 8;
inline constexpr std::size_t kMaxStrongLength = 32;
// Bounds a reader holds a map to, so a hostile one costs at most its own
// size: files up to 1 TiB, two million blocks.
inline constexpr std::uint64_t kMaxMappedFileSize = 1ULL << 40;
inline constexpr std::uint32_t kMaxBlockCount = 1U << 21;
inline constexpr std::size_t kMaxBlockMapSize =
    kBlockMapHeaderSize + std::size_t{kMaxBlockCount} * (4 + kMaxStrongLength);

struct BlockMap {
  std::uint64_t file_size = 0;
  Sha256Digest file_sha256{};
  std::uint32_t block_size = kMinBlockSize;
  std::size_t strong_length = 16;   // leading bytes of each block's SHA-256 kept
  std::vector<std::uint32_t> weak;  // per block
  std::string strong;               // per block, strong_length bytes each

  std::uint32_t block_count() const { return static_cast<std::uint32_t>(weak.size()); }
  std::uint64_t block_offset(std::uint32_t block) const { return std::uint64_t{block} * block_size; }
  // The last block may be short.
  std::uint32_t block_length(std::uint32_t block) const;
  std::string_view strong_of(std::uint32_t block) const {
    return std::string_view(strong).substr(std::size_t{block} * strong_length, strong_length);
  }

  bool operator==(const BlockMap&) const = default;
};

// The block size for a file of this size: the power of two nearest below
// 2 * sqrt(size), between 4 KiB and 1 MiB.
std::uint32_t choose_block_size(std::uint64_t file_size);
// The strong checksum's length for a file of this size in blocks of
// block_size; see docs/block-map.md for why it is enough.
std::size_t choose_strong_length(std::uint64_t file_size, std::uint32_t block_size);
// Blocks of block_size that hold file_size bytes.
std::uint64_t blocks_for(std::uint64_t file_size, std::uint32_t block_size);

std::string encode_block_map(const BlockMap& map);

enum class MapFault {
  truncated,             // shorter than its header or its table
  not_a_block_map,       // wrong magic
  unsupported_version,   // a version this reader does not know
  bad_header,            // reserved fields set
  bad_block_size,        // not a power of two between the limits
  bad_strong_length,     // outside 8..32
  too_large,             // file size or block count past the bounds
  block_count_mismatch,  // the count does not cover the file size
  trailing_bytes,        // more bytes than the table takes
  other_file,            // describes a file of another size or digest
};

struct MapError {
  MapFault fault;
  std::string detail;
  // "block map: <detail>", for the log.
  std::string text() const;
};

// What the manifest says of the file the map must describe.
struct MappedFileIdentity {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

// Reads a map, refusing anything outside the bounds above; with identity,
// also a map of another file. Allocates no more than the input's size.
std::expected<BlockMap, MapError> parse_block_map(std::string_view bytes,
                                                  const std::optional<MappedFileIdentity>& identity = std::nullopt);

// 64 hex digits into a digest (either case); nothing for any other text.
std::optional<Sha256Digest> digest_from_hex(std::string_view hex);
std::string digest_to_hex(const Sha256Digest& digest);

}  // namespace launcher::delta
