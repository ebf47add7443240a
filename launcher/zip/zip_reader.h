#pragma once

// Reads a ZIP archive through its central directory and streams the content
// of one entry at a time; the CRC-32 of each entry is checked at its end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/decoders.h"

namespace launcher::zip {

class EntryReader;

class ZipReader {
 public:
  // Reads the archive's directory; errors are the reader's texts.
  static Result<ZipReader> open(platform::InputFile file);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::size_t size() const;
  // The content size entry i's record declares; its content is held to it.
  std::uint64_t declared_size(std::size_t i) const;
  // What the entries unpack to; sizes the archive's own bytes cannot hold
  // are refused (see unpacked_size.h).
  Result<std::uint64_t> unpacked_size() const;
  // The compression method entry i's record names.
  std::uint16_t method(std::size_t i) const;

  // Checks entry i (local header, encryption, method) and makes it the
  // current one; the answer is its decoded name.
  Result<std::string> open_entry(std::size_t i);

  // Streams the current entry's content to sink, then checks its CRC-32.
  Result<> read_entry(const ChunkSink& sink);

  // A reader of its own for another thread, over the same file and
  // directory; valid while this reader lives.
  std::unique_ptr<EntryReader> another_reader() const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace launcher::zip
