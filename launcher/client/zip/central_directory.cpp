/*
 * Reads the list of entries from the end of a ZIP archive, without touching the entries' data.
 * find_eocd() searches the file's tail for the closing record and swaps in the ZIP64 values when a
 * locator stands before it; read_central_directory() checks the range those values name, loads it
 * whole and walks its headers. A header becomes an EntryRecord, whose wide sizes, offset and name
 * apply_extra_fields() may replace. Counts and sizes come from the archive itself, so they are
 * checked against the bytes at hand; the first broken header fails the whole read.
 */
#include "launcher/client/zip/central_directory.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>

#include "launcher/client/zip/entry_name.h"
#include "launcher/client/zip/little_endian.h"
#include "launcher/client/zip/zip_errors.h"

namespace launcher::zip {

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EocdSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

Result<std::string> read_exact(const platform::InputFile& file, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  auto got = file.read_at(offset, bytes);
  if (!got) return io_error(got.error());
  if (*got != size) return invalid_archive("Unexpected end of archive");
  return bytes;
}

struct Eocd {
  std::uint64_t position = 0;  // of the record in the file
  std::uint32_t disk = 0;
  std::uint32_t directory_disk = 0;
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

Result<Eocd> find_eocd(const platform::InputFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEocdSize) return invalid_archive("Could not find EOCD");
  // At most 22 + 65535 + 20 = 65577 bytes: the record, the longest comment, and the ZIP64 locator
  // in front of them.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEocdSize + kMaxCommentSize + kZip64LocatorSize));
  const std::uint64_t tail_start = size - tail_size;
  auto tail = read_exact(file, tail_start, tail_size);
  if (!tail) return failure(tail.error());

  // The record is the one whose comment ends the file; the comment itself
  // may hold the signature. Bytes after the comment are tolerated: then the
  // last record whose comment fits is taken.
  std::optional<std::size_t> found;
  // The test decrements after comparing, so the first position is tail_size - 22 and the scan ends
  // after 0 without wrapping the unsigned index.
  for (std::size_t at = tail_size - kEocdSize + 1; at-- > 0;) {
    if (le32(tail->data() + at) != kEocdSignature) continue;
    const std::size_t comment_end = at + kEocdSize + le16(tail->data() + at + 20);
    if (comment_end == tail_size) {
      found = at;
      break;
    }
    // In a 100-byte tail, a record at 70 with an 8-byte comment ends at 100 and is taken at once;
    // with a 3-byte comment it ends at 95 and is kept only if no record nearer the end was kept
    // before.
    if (comment_end < tail_size && !found) found = at;
  }
  if (!found) return invalid_archive("Could not find EOCD");
  const std::size_t at = *found;
  const char* p = tail->data() + at;
  Eocd eocd{.position = tail_start + at,
            .disk = le16(p + 4),
            .directory_disk = le16(p + 6),
            .entries_on_disk = le16(p + 8),
            .entries = le16(p + 10),
            .directory_size = le32(p + 12),
            .directory_offset = le32(p + 16)};

  if (at >= kZip64LocatorSize && le32(p - kZip64LocatorSize) == kZip64LocatorSignature) {
    const char* locator = p - kZip64LocatorSize;
    const std::uint32_t total_disks = le32(locator + 16);
    if (le32(locator + 4) != 0 || total_disks > 1) return unsupported_archive("Multi-disk ZIP files are not supported");
    const std::uint64_t record_offset = le64(locator + 8);
    // The first test keeps the subtraction from wrapping; the second needs 56 + 20 = 76 bytes for
    // the ZIP64 record and its locator before the EOCD.
    if (record_offset > eocd.position || eocd.position - record_offset < kZip64EocdSize + kZip64LocatorSize) {
      return invalid_archive("Invalid ZIP64 end of central directory locator");
    }
    auto record = read_exact(file, record_offset, kZip64EocdSize);
    if (!record) return failure(record.error());
    const char* r = record->data();
    if (le32(r) != kZip64EocdSignature) return invalid_archive("Invalid ZIP64 end of central directory record");
    eocd.disk = le32(r + 16);
    eocd.directory_disk = le32(r + 20);
    eocd.entries_on_disk = le64(r + 24);
    eocd.entries = le64(r + 32);
    eocd.directory_size = le64(r + 40);
    eocd.directory_offset = le64(r + 48);
    // The directory must now end before the ZIP64 record; read_central_directory() checks its
    // range against this position.
    eocd.position = record_offset;
  }
  if (eocd.disk != 0 || eocd.directory_disk != 0 || eocd.entries_on_disk != eocd.entries) {
    return unsupported_archive("Multi-disk ZIP files are not supported");
  }
  return eocd;
}

// Applies the ZIP64 and Unicode path extra fields of one header.
Result<> apply_extra_fields(std::string_view extra, std::string_view raw_name, EntryRecord& entry, bool& has_unicode,
                            bool wide_usize, bool wide_csize, bool wide_offset) {
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra.data());
    const std::uint16_t size = le16(extra.data() + 2);
    if (size > extra.size() - 4) break;  // a malformed tail is ignored, as other readers do
    std::string_view data = extra.substr(4, size);
    if (id == kZip64ExtraId) {
      // The field holds 8-byte values only for the sizes and offset marked wide, in this order:
      // with just the offset wide, the first 8 bytes are the offset.
      auto take = [&](std::uint64_t& field) -> bool {
        if (data.size() < 8) return false;
        field = le64(data.data());
        data.remove_prefix(8);
        return true;
      };
      if ((wide_usize && !take(entry.uncompressed_size)) || (wide_csize && !take(entry.compressed_size)) ||
          (wide_offset && !take(entry.local_header_offset))) {
        return invalid_archive("Invalid ZIP64 extra field");
      }
      // Cleared so that a second ZIP64 field changes nothing; a flag still set after the loop
      // means the promised value never came.
      wide_usize = wide_csize = wide_offset = false;
    } else if (id == kUnicodePathExtraId && data.size() >= 5 && data[0] == 1) {
      // Only valid while it still matches the name it was made for.
      const auto* name_bytes = reinterpret_cast<const unsigned char*>(raw_name.data());
      // The CRC was taken over the header's name, so a tool that renamed the entry but left this
      // field alone leaves a mismatch, and the stale name is passed over.
      if (crc32_gzip_refl(0, name_bytes, raw_name.size()) == le32(data.data() + 1)) {
        entry.name.assign(data.substr(5));
        has_unicode = true;
      }
    }
    extra.remove_prefix(4 + size);
  }
  if (wide_usize || wide_csize || wide_offset) return invalid_archive("Missing ZIP64 extra field");
  return {};
}

}  // namespace

Result<CentralDirectory> read_central_directory(const platform::InputFile& file) {
  auto eocd = find_eocd(file);
  if (!eocd) return failure(eocd.error());
  // Written as a subtraction so that huge 64-bit values cannot wrap; it also keeps the buffer read
  // next no larger than the file. With the record at 1000 and the directory at 900, a size of 100
  // passes and 101 fails.
  if (eocd->directory_offset > eocd->position || eocd->directory_size > eocd->position - eocd->directory_offset) {
    return invalid_archive("Invalid central directory size or offset");
  }
  auto directory = read_exact(file, eocd->directory_offset, static_cast<std::size_t>(eocd->directory_size));
  if (!directory) return failure(directory.error());

  CentralDirectory result;
  result.offset = eocd->directory_offset;
  // The declared count alone does not size the reservation: 460 bytes of directory hold at most 10
  // headers, whatever the count says.
  result.entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(eocd->entries, directory->size() / kCentralHeaderSize)));
  std::string_view rest = *directory;
  for (std::uint64_t i = 0; i < eocd->entries; ++i) {
    if (rest.size() < kCentralHeaderSize || le32(rest.data()) != kCentralHeaderSignature) {
      return invalid_archive("Invalid central directory file header");
    }
    const char* h = rest.data();
    const std::size_t name_size = le16(h + 28);
    const std::size_t extra_size = le16(h + 30);
    const std::size_t comment_size = le16(h + 32);
    // Three 16-bit sizes add up to at most 196605, so the sum cannot overflow, and the check above
    // keeps the subtraction from wrapping.
    if (rest.size() - kCentralHeaderSize < name_size + extra_size + comment_size) {
      return invalid_archive("Invalid central directory file header");
    }
    EntryRecord entry{.flags = le16(h + 8),
                      .method = le16(h + 10),
                      .crc32 = le32(h + 16),
                      .compressed_size = le32(h + 20),
                      .uncompressed_size = le32(h + 24),
                      .local_header_offset = le32(h + 42)};
    const std::string_view raw_name = rest.substr(kCentralHeaderSize, name_size);
    const std::string_view extra = rest.substr(kCentralHeaderSize + name_size, extra_size);
    bool has_unicode = false;
    // 0xFFFFFFFF in a 32-bit field says that the real value is in the ZIP64 extra field.
    auto applied = apply_extra_fields(extra, raw_name, entry, has_unicode, entry.uncompressed_size == 0xFFFFFFFF,
                                      entry.compressed_size == 0xFFFFFFFF, entry.local_header_offset == 0xFFFFFFFF);
    if (!applied) return failure(applied.error());
    // The flag wins over a Unicode path field; without either, the name is taken as CP437.
    if (entry.flags & kUtf8Flag) {
      entry.name.assign(raw_name);
    } else if (!has_unicode) {
      entry.name = cp437_to_utf8(raw_name);
    }
    result.entries.push_back(std::move(entry));
    rest.remove_prefix(kCentralHeaderSize + name_size + extra_size + comment_size);
  }
  return result;
}

}  // namespace launcher::zip
