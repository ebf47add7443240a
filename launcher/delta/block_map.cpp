/*
 * Converts block maps between the BlockMap struct and their binary form, and works out the block
 * size and strong checksum length a new map should have. The bytes are a fixed 64-byte header
 * followed by one record per block: a 4-byte weak checksum, then strong_length bytes.
 * encode_block_map relies on its caller for a consistent map, while parse_block_map checks each
 * header field before a later step divides by it, multiplies it or allocates from it. Both the
 * size choice and the parser count blocks through blocks_for, so they agree on a short last block.
 */
#include "launcher/delta/block_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace launcher::delta {

namespace {

// Eight characters with no terminating NUL, so sizeof is exactly the length to copy and compare.
constexpr char kMagic[8] = {'E', 'F', 'B', 'L', 'K', 'M', 'A', 'P'};

// Where the header's fields lie (little-endian).
constexpr std::size_t kVersionAt = 8;
constexpr std::size_t kStrongLengthAt = 10;
constexpr std::size_t kReservedByteAt = 11;
constexpr std::size_t kBlockSizeAt = 12;
constexpr std::size_t kFileSizeAt = 16;
constexpr std::size_t kBlockCountAt = 24;
constexpr std::size_t kReservedWordAt = 28;
// The 32 digest bytes end at 64, which is kBlockMapHeaderSize, where the table begins.
constexpr std::size_t kSha256At = 32;

// Copies instead of casting the pointer because records need not be aligned: a strong length of 9
// makes them 13 bytes long. The caller must already know that at + sizeof(T) lies inside bytes.
template <class T>
T read_le(std::string_view bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;  // the platforms we build for are little-endian
}

// Callers name T explicitly, since it decides how many bytes are written; the string must already
// be long enough.
template <class T>
void write_le(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

std::unexpected<MapError> refuse(MapFault fault, std::string detail) {
  return std::unexpected(MapError{.fault = fault, .detail = std::move(detail)});
}

// Rounds up: 4096 gives 12 and 4097 gives 13. Zero is caught first, as value - 1 would wrap round
// to 64 bits.
unsigned ceil_log2(std::uint64_t value) { return value <= 1 ? 0 : static_cast<unsigned>(std::bit_width(value - 1)); }

}  // namespace

// With 10000 bytes in blocks of 4096, block 2 starts at 8192 and is 1808 long. The block must be
// below block_count(), or the subtraction can wrap and yield a full block.
std::uint32_t BlockMap::block_length(std::uint32_t block) const {
  const std::uint64_t start = block_offset(block);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, file_size - start));
}

// For 3,000,000,000 bytes the root is 54772, doubled 109544, rounded down to 65536. An empty file
// gives 1, which the clamp raises to 4096; 1 TiB gives 2^21, which it lowers to 2^20.
std::uint32_t choose_block_size(std::uint64_t file_size) {
  const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(file_size)));
  const std::uint64_t wanted = std::bit_floor(std::max<std::uint64_t>(2 * root, 1));
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(wanted, kMinBlockSize, kMaxBlockSize));
}

// Adding the remainder's block separately avoids the overflow that file_size + block_size - 1
// could have. Zero bytes need zero blocks; block_size must not be zero.
std::uint64_t blocks_for(std::uint64_t file_size, std::uint32_t block_size) {
  return file_size / block_size + (file_size % block_size != 0 ? 1 : 0);
}

// For 1 GiB in blocks of 65536: 32 bits for positions, 14 for blocks and 40 of margin make 86,
// rounded up to 11 bytes. An empty file needs only 42 bits, or 6 bytes, and is raised to the
// minimum of 8. The file size must be small enough to multiply by four.
std::size_t choose_strong_length(std::uint64_t file_size, std::uint32_t block_size) {
  // Strong checks made while scanning an old file of up to four times the
  // size, against every block, each passing by chance with 2^-8s: keep
  // their sum under 2^-40 without counting on the weak checksum at all.
  const unsigned positions = ceil_log2(std::max<std::uint64_t>(file_size, 1) * 4);
  const unsigned blocks = ceil_log2(std::max<std::uint64_t>(blocks_for(file_size, block_size), 1));
  const std::size_t bits = std::size_t{positions} + blocks + 40;
  return std::clamp<std::size_t>((bits + 7) / 8, kMinStrongLength, 16);
}

std::string encode_block_map(const BlockMap& map) {
  const std::size_t record = 4 + map.strong_length;
  // Filling with zeros also sets the reserved byte and word, which are not written below and which
  // the parser requires to be zero.
  std::string bytes(kBlockMapHeaderSize + map.weak.size() * record, '\0');
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  write_le<std::uint16_t>(bytes, kVersionAt, kBlockMapVersion);
  bytes[kStrongLengthAt] = static_cast<char>(map.strong_length);
  write_le<std::uint32_t>(bytes, kBlockSizeAt, map.block_size);
  write_le<std::uint64_t>(bytes, kFileSizeAt, map.file_size);
  write_le<std::uint32_t>(bytes, kBlockCountAt, map.block_count());
  std::memcpy(bytes.data() + kSha256At, map.file_sha256.data(), map.file_sha256.size());
  for (std::uint32_t i = 0; i < map.block_count(); ++i) {
    const std::size_t at = kBlockMapHeaderSize + i * record;
    write_le<std::uint32_t>(bytes, at, map.weak[i]);
    const std::string_view strong = map.strong_of(i);
    std::memcpy(bytes.data() + at + 4, strong.data(), strong.size());
  }
  return bytes;
}

// The order of the checks decides which fault is reported, and keeps every field bounded before it
// is used.
std::expected<BlockMap, MapError> parse_block_map(std::string_view bytes,
                                                  const std::optional<MappedFileIdentity>& identity) {
  // Tested before the header length, so a foreign file of 8 to 63 bytes is reported as not a block
  // map; anything under 8 bytes falls through to truncated.
  if (bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return refuse(MapFault::not_a_block_map, "not a block map");
  }
  if (bytes.size() < kBlockMapHeaderSize) return refuse(MapFault::truncated, "cut short in its header");
  const auto version = read_le<std::uint16_t>(bytes, kVersionAt);
  if (version != kBlockMapVersion) {
    return refuse(MapFault::unsupported_version, "version " + std::to_string(version) + " is not supported");
  }
  if (bytes[kReservedByteAt] != 0 || read_le<std::uint32_t>(bytes, kReservedWordAt) != 0) {
    return refuse(MapFault::bad_header, "reserved header fields are set");
  }

  BlockMap map;
  map.block_size = read_le<std::uint32_t>(bytes, kBlockSizeAt);
  // Must come before blocks_for, which divides by this value; has_single_bit also rejects zero.
  if (!std::has_single_bit(map.block_size) || map.block_size < kMinBlockSize || map.block_size > kMaxBlockSize) {
    return refuse(MapFault::bad_block_size, "block size " + std::to_string(map.block_size) + " is out of bounds");
  }
  // Through unsigned char, because a plain char may be signed and a byte of 128 or more would turn
  // into a huge size_t.
  map.strong_length = static_cast<unsigned char>(bytes[kStrongLengthAt]);
  if (map.strong_length < kMinStrongLength || map.strong_length > kMaxStrongLength) {
    return refuse(MapFault::bad_strong_length,
                  "strong checksums of " + std::to_string(map.strong_length) + " bytes are out of bounds");
  }
  map.file_size = read_le<std::uint64_t>(bytes, kFileSizeAt);
  if (map.file_size > kMaxMappedFileSize) {
    return refuse(MapFault::too_large, "a file of " + std::to_string(map.file_size) + " bytes is too large");
  }
  const auto count = read_le<std::uint32_t>(bytes, kBlockCountAt);
  if (count > kMaxBlockCount) return refuse(MapFault::too_large, std::to_string(count) + " blocks are too many");
  // An exact match means that every block starts inside the file, as block_length needs.
  if (count != blocks_for(map.file_size, map.block_size)) {
    return refuse(MapFault::block_count_mismatch,
                  std::to_string(count) + " blocks do not hold " + std::to_string(map.file_size) + " bytes");
  }
  std::memcpy(map.file_sha256.data(), bytes.data() + kSha256At, map.file_sha256.size());

  const std::size_t record = 4 + map.strong_length;
  // Cannot overflow after the bounds above: at most 64 + 2^21 * 36 = 75,497,536 bytes.
  const std::size_t expected = kBlockMapHeaderSize + std::size_t{count} * record;
  if (bytes.size() < expected) return refuse(MapFault::truncated, "cut short in its table");
  if (bytes.size() > expected) return refuse(MapFault::trailing_bytes, "bytes follow its table");
  if (identity && (identity->size != map.file_size || identity->sha256 != map.file_sha256)) {
    return refuse(MapFault::other_file, "describes another file than the one published");
  }

  // Memory is claimed only now that the input is known to hold the whole table. The interleaved
  // records are split into two arrays, which strong_of indexes by strong_length.
  map.weak.resize(count);
  map.strong.resize(std::size_t{count} * map.strong_length);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kBlockMapHeaderSize + i * record;
    map.weak[i] = read_le<std::uint32_t>(bytes, at);
    std::memcpy(map.strong.data() + std::size_t{i} * map.strong_length, bytes.data() + at + 4, map.strong_length);
  }
  return map;
}

std::string MapError::text() const { return "block map: " + detail; }

std::optional<Sha256Digest> digest_from_hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  // Returns int so that -1 can mark a character that is no hex digit.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(hex[2 * i]);
    const int low = nibble(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a7" becomes 10 * 16 + 7 = 167.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

// Writes lower case, which matters where the text is compared as a string, as check_rebuilt_file
// does.
std::string digest_to_hex(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace launcher::delta
