#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/zip/archive_input.h"
#include "launcher/zip/central_directory.h"

namespace launcher::zip {

using ChunkSink = std::function<Result<>(std::string_view)>;

// The decompressors of every method the reader offers, kept for the life of
// one archive so that entries reuse their buffers and states.
class Decoders {
 public:
  // The method numbers of the ZIP format that the reader decodes.
  enum Method : std::uint16_t {
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstd = 93,
    kXz = 95,
  };

  Decoders();
  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;
  ~Decoders();

  static bool supports(std::uint16_t method);
  // The method keeps the content as it is.
  static bool is_stored(std::uint16_t method);

  // Streams the decompressed content of entry to sink; the answer is the
  // CRC-32 of everything handed to it.
  Result<std::uint32_t> decode(const EntryRecord& entry, EntryInput& input, const ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace launcher::zip
