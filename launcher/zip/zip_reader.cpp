#include "launcher/zip/zip_reader.h"

#include "launcher/zip/archive_input.h"
#include "launcher/zip/central_directory.h"
#include "launcher/zip/little_endian.h"
#include "launcher/zip/zip_errors.h"

namespace launcher::zip {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kEncryptedFlag = 1 << 0;
constexpr std::uint16_t kStrongEncryptionFlag = 1 << 6;

}  // namespace

struct ZipReader::State {
  explicit State(platform::InputFile f) : file(std::move(f)), input(file) {}

  platform::InputFile file;
  ArchiveInput input;
  CentralDirectory directory;
  Decoders decoders;
  const EntryRecord* current = nullptr;
  std::uint64_t data_offset = 0;
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(platform::InputFile file) {
  auto state = std::make_unique<State>(std::move(file));
  auto directory = read_central_directory(state->file);
  if (!directory) return failure(directory.error());
  state->directory = std::move(*directory);
  return ZipReader(std::move(state));
}

std::size_t ZipReader::size() const { return state_->directory.entries.size(); }

Result<std::string> ZipReader::open_entry(std::size_t i) {
  State& s = *state_;
  s.current = nullptr;
  const EntryRecord& entry = s.directory.entries.at(i);
  auto header = s.input.view(entry.local_header_offset, kLocalHeaderSize, kLocalHeaderSize);
  if (!header) return failure(header.error());
  if (le32(header->data()) != kLocalHeaderSignature) return invalid_archive("Invalid local file header");
  if (entry.flags & (kEncryptedFlag | kStrongEncryptionFlag)) {
    return unsupported_archive("Password required to decrypt file");
  }
  if (!Decoders::supports(entry.method)) return unsupported_archive("Compression method not supported");
  const std::uint64_t data_offset =
      entry.local_header_offset + kLocalHeaderSize + le16(header->data() + 26) + le16(header->data() + 28);
  // Entry data lies between its header and the central directory.
  if (data_offset > s.directory.offset || entry.compressed_size > s.directory.offset - data_offset) {
    return invalid_archive("Entry data lies outside the archive");
  }
  s.current = &entry;
  s.data_offset = data_offset;
  return entry.name;
}

Result<> ZipReader::read_entry(const ChunkSink& sink) {
  State& s = *state_;
  if (s.current == nullptr) return failure("no entry is open");
  EntryInput input(s.input, s.data_offset, s.current->compressed_size);
  auto crc = s.decoders.decode(*s.current, input, sink);
  if (!crc) return failure(crc.error());
  if (*crc != s.current->crc32) return failure("Invalid checksum");
  return {};
}

}  // namespace launcher::zip
