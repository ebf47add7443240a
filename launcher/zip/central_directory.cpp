#include "launcher/zip/central_directory.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>

#include "launcher/zip/entry_name.h"
#include "launcher/zip/little_endian.h"
#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kDigitalSignatureSignature = 0x05054b50;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EocdSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kSignatureRecordSize = 6;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// End records tried with a full read of their directory; real archives need
// one, or two when a comment holds another archive.
constexpr int kMaxDirectoryReads = 4;
// The directory is read whole; a million entries take about a tenth of this,
// so a larger claim is refused before its memory is taken.
constexpr std::uint64_t kMaxDirectorySize = 256u << 20;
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

// The last bytes of the file, where the end record and its comment lie.
struct Tail {
  std::string bytes;
  std::uint64_t start = 0;  // in the file
};

Result<Tail> read_tail(const platform::InputFile& file) {
  const std::uint64_t size = file.size();
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEocdSize + kMaxCommentSize + kZip64LocatorSize));
  auto bytes = read_exact(file, size - tail_size, tail_size);
  if (!bytes) return failure(bytes.error());
  return Tail{.bytes = std::move(*bytes), .start = size - tail_size};
}

// Where end records may start in the tail, most likely first: those whose
// comment ends the file, then those followed by stray bytes, each from the
// end backwards. A comment may hold the signature, or a whole archive.
std::vector<std::size_t> end_record_candidates(std::string_view tail) {
  std::vector<std::size_t> exact;
  std::vector<std::size_t> loose;
  if (tail.size() < kEocdSize) return exact;
  for (std::size_t at = tail.size() - kEocdSize + 1; at-- > 0;) {
    if (le32(tail.data() + at) != kEocdSignature) continue;
    const std::size_t comment_end = at + kEocdSize + le16(tail.data() + at + 20);
    if (comment_end == tail.size()) {
      exact.push_back(at);
    } else if (comment_end < tail.size()) {
      loose.push_back(at);
    }
  }
  exact.insert(exact.end(), loose.begin(), loose.end());
  return exact;
}

// The end record at offset at of the tail, with its ZIP64 form applied.
Result<Eocd> decode_end_record(const platform::InputFile& file, const Tail& tail, std::size_t at) {
  const char* p = tail.bytes.data() + at;
  Eocd eocd{.position = tail.start + at,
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
      wide_usize = wide_csize = wide_offset = false;
    } else if (id == kUnicodePathExtraId && data.size() >= 5 && data[0] == 1) {
      // Only valid while it still matches the name it was made for.
      const auto* name_bytes = reinterpret_cast<const unsigned char*>(raw_name.data());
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

// Reads records for as long as the directory's size holds them: writers
// without ZIP64 let the entry count wrap, so the count is no guide. Bytes
// left that are not a record fail the directory.
Result<> read_records(std::string_view rest, std::vector<EntryRecord>& entries) {
  while (!rest.empty()) {
    if (rest.size() >= kSignatureRecordSize && le32(rest.data()) == kDigitalSignatureSignature &&
        rest.size() == kSignatureRecordSize + le16(rest.data() + 4)) {
      return {};  // a digital signature may close the directory
    }
    if (rest.size() < kCentralHeaderSize || le32(rest.data()) != kCentralHeaderSignature) {
      return invalid_archive("Invalid central directory file header");
    }
    const char* h = rest.data();
    const std::size_t name_size = le16(h + 28);
    const std::size_t extra_size = le16(h + 30);
    const std::size_t comment_size = le16(h + 32);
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
    auto applied = apply_extra_fields(extra, raw_name, entry, has_unicode, entry.uncompressed_size == 0xFFFFFFFF,
                                      entry.compressed_size == 0xFFFFFFFF, entry.local_header_offset == 0xFFFFFFFF);
    if (!applied) return applied;
    if (entry.flags & kUtf8Flag) {
      entry.name.assign(raw_name);
    } else if (!has_unicode) {
      entry.name = cp437_to_utf8(raw_name);
    }
    entries.push_back(std::move(entry));
    rest.remove_prefix(kCentralHeaderSize + name_size + extra_size + comment_size);
  }
  return {};
}

// The directory an end record describes, when it is found where the record
// says and its records fill exactly the size it gives.
Result<CentralDirectory> directory_of(const platform::InputFile& file, const Eocd& eocd, int& full_reads) {
  if (eocd.directory_offset > eocd.position || eocd.directory_size > eocd.position - eocd.directory_offset) {
    return invalid_archive("Invalid central directory size or offset");
  }
  CentralDirectory result;
  result.offset = eocd.directory_offset;
  if (eocd.directory_size == 0) {
    // An empty directory lies right before its end record; an empty
    // archive's end record inside another's comment does not.
    if (eocd.directory_offset != eocd.position) return invalid_archive("Invalid central directory size or offset");
    return result;
  }
  // A look at the first signature before the whole directory is read: a
  // comment may hold many end records.
  auto first = read_exact(file, eocd.directory_offset, 4);
  if (!first) return failure(first.error());
  if (le32(first->data()) != kCentralHeaderSignature || ++full_reads > kMaxDirectoryReads) {
    return invalid_archive("Invalid central directory file header");
  }
  if (eocd.directory_size > kMaxDirectorySize) return unsupported_archive("Central directory is larger than 256 MiB");
  auto directory = read_exact(file, eocd.directory_offset, static_cast<std::size_t>(eocd.directory_size));
  if (!directory) return failure(directory.error());
  result.entries.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(eocd.entries, directory->size() / kCentralHeaderSize)));
  auto read = read_records(*directory, result.entries);
  if (!read) return failure(read.error());
  return result;
}

}  // namespace

Result<CentralDirectory> read_central_directory(const platform::InputFile& file) {
  auto tail = read_tail(file);
  if (!tail) return failure(tail.error());
  const std::vector<std::size_t> candidates = end_record_candidates(tail->bytes);
  if (candidates.empty()) return invalid_archive("Could not find EOCD");
  // The first end record whose directory is found is the archive's; when
  // none is, the most likely one's failure is the answer.
  std::optional<std::string> first_failure;
  int full_reads = 0;
  for (const std::size_t at : candidates) {
    auto eocd = decode_end_record(file, *tail, at);
    auto directory = eocd ? directory_of(file, *eocd, full_reads) : failure(eocd.error());
    if (directory) return directory;
    if (!first_failure) first_failure = std::move(directory.error());
  }
  return failure(std::move(*first_failure));
}

}  // namespace launcher::zip
