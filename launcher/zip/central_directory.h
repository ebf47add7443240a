#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"

namespace launcher::zip {

// One entry as the central directory records it, ZIP64 values applied.
struct EntryRecord {
  std::string name;  // decoded: UTF-8 flag, Unicode path field, else code page 437
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  // Traditional or strong encryption: the reader has no password.
  bool encrypted() const { return (flags & ((1 << 0) | (1 << 6))) != 0; }
};

struct CentralDirectory {
  std::vector<EntryRecord> entries;  // in directory order
  std::uint64_t offset = 0;          // where the directory starts: entry data lies before it
};

// Finds the end-of-central-directory record (and its ZIP64 forms) and reads
// every entry record.
Result<CentralDirectory> read_central_directory(const platform::InputFile& file);

}  // namespace launcher::zip
