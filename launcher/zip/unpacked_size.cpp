#include "launcher/zip/unpacked_size.h"

#include <limits>
#include <string>
#include <utility>

#include "launcher/zip/decoders.h"
#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

namespace {

constexpr std::uint64_t kLocalHeaderSize = 30;

// The most content one byte of an entry's data can give, with room to
// spare: stored data one byte; Deflate at best 258 bytes for two bits; Deflate64 65,538 bytes for 18
// bits; a bzip2 block at most 46.6 MB for at least 173 bits; an LZMA match
// at most 273 bytes for 14 decisions of at least 0.022 bits each; a
// Zstandard block at most 128 KiB for at least 4 bytes.
std::uint64_t most_content_per_byte(std::uint16_t method) {
  switch (method) {
    case Decoders::kStored:
      return 1;
    case Decoders::kDeflate:
      return 1032;
    case Decoders::kDeflate64:
      return std::uint64_t{1} << 15;
    case Decoders::kBzip2:
      return std::uint64_t{1} << 22;
    default:  // LZMA, XZ, Zstandard
      return std::uint64_t{1} << 16;
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<> check_entry(const EntryRecord& entry, std::uint64_t data_end) {
  // The local header and the data lie before the directory.
  if (entry.local_header_offset > data_end || data_end - entry.local_header_offset < kLocalHeaderSize ||
      entry.compressed_size > data_end - entry.local_header_offset - kLocalHeaderSize) {
    return invalid_archive("Entry data lies outside the archive");
  }
  if (entry.encrypted() || !Decoders::supports(entry.method)) return {};
  const std::uint64_t per_byte = most_content_per_byte(entry.method);
  const std::uint64_t most = entry.compressed_size > std::numeric_limits<std::uint64_t>::max() / per_byte
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : entry.compressed_size * per_byte;
  if (entry.uncompressed_size > most) {
    return invalid_archive("Entry declares " + std::to_string(entry.uncompressed_size) + " bytes, more than its " +
                           std::to_string(entry.compressed_size) + " bytes of data can hold");
  }
  return {};
}

}  // namespace

Result<std::uint64_t> unpacked_size(const CentralDirectory& directory) {
  std::uint64_t content = 0;
  for (const EntryRecord& entry : directory.entries) {
    auto possible = check_entry(entry, directory.offset);
    if (!possible) return failure(std::move(possible.error()));
    if (!entry.encrypted() && Decoders::supports(entry.method))
      content = saturating_add(content, entry.uncompressed_size);
  }
  return content;
}

}  // namespace launcher::zip
