#pragma once

// Opens and streams the entries of one archive. Each thread that decodes
// entries has its own, over the file and directory that all of them share
// read-only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/archive_input.h"
#include "launcher/zip/central_directory.h"
#include "launcher/zip/decoders.h"

namespace launcher::zip {

class EntryReader {
 public:
  EntryReader(const platform::InputFile& file, const CentralDirectory& directory);
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Checks entry i (local header, encryption, method) and makes it the
  // current one; the answer is its decoded name.
  Result<std::string> open_entry(std::size_t i);

  // The current entry's content is stored as it is.
  bool current_is_stored() const { return current_ != nullptr && Decoders::is_stored(current_->method); }

  // Streams the current entry's content to sink, then checks its CRC-32.
  Result<> read_entry(const ChunkSink& sink);

  // The content size entry i's record declares; its content is held to it.
  std::uint64_t declared_size(std::size_t i) const { return directory_->entries.at(i).uncompressed_size; }

 private:
  const CentralDirectory* directory_;
  ArchiveInput input_;
  Decoders decoders_;
  const EntryRecord* current_ = nullptr;
  std::uint64_t data_offset_ = 0;
};

}  // namespace launcher::zip
