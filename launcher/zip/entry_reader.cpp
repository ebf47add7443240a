/*
 * Finds where an entry's bytes start from its local header, then decodes them and compares their
 * checksum with the directory's. open_entry() must succeed before read_entry(), which works from
 * the entry and data offset it left behind. A failed open leaves no entry current, so a later read
 * fails instead of decoding the previous entry.
 */
#include "launcher/zip/entry_reader.h"

#include "launcher/zip/little_endian.h"
#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;

}  // namespace

EntryReader::EntryReader(const platform::InputFile& file, const CentralDirectory& directory)
    : directory_(&directory), input_(file) {}

Result<std::string> EntryReader::open_entry(std::size_t i) {
  current_ = nullptr;
  const EntryRecord& entry = directory_->entries.at(i);
  auto header = input_.view(entry.local_header_offset, kLocalHeaderSize, kLocalHeaderSize);
  if (!header) return failure(header.error());
  if (le32(header->data()) != kLocalHeaderSignature) return invalid_archive("Invalid local file header");
  if (entry.encrypted()) {
    return unsupported_archive("Password required to decrypt file");
  }
  if (!Decoders::supports(entry.method)) return unsupported_archive("Compression method not supported");
  // The name and extra field lengths are the local header's own, since the directory's may differ:
  // a header at 100 with a 9-byte name and no extra field puts the data at 139.
  const std::uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderSize + le16(header->data() + 26) + le16(header->data() + 28);
  // Entry data lies between its header and the central directory.
  if (data_offset > directory_->offset || entry.compressed_size > directory_->offset - data_offset) {
    return invalid_archive("Entry data lies outside the archive");
  }
  current_ = &entry;
  data_offset_ = data_offset;
  return entry.name;
}

Result<> EntryReader::read_entry(const ChunkSink& sink) {
  if (current_ == nullptr) return failure("no entry is open");
  EntryInput input(input_, data_offset_, current_->compressed_size);
  auto crc = decoders_.decode(*current_, input, sink);
  if (!crc) return failure(crc.error());
  if (*crc != current_->crc32) return failure("Invalid checksum");
  return {};
}

}  // namespace launcher::zip
