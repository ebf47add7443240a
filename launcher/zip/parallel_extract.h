#pragma once

#include <cstddef>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/zip_reader.h"

namespace launcher::zip {

struct ParallelLimits {
  std::size_t threads = 2;      // decoding threads; the calling thread writes
  std::size_t queue_bytes = 0;  // decoded bytes waiting for the writer
};

// Writes every entry of reader below tree as one thread would, in archive
// order, while several threads decode the entries ahead. The first failure
// in archive order is the answer, whatever failed first in time; nothing
// after the failing entry is written. peak_queued_bytes, when given,
// receives the most decoded bytes that waited at once.
Result<> write_entries_in_parallel(ZipReader& reader, platform::OutputTree& tree, ParallelLimits limits,
                                   std::size_t* peak_queued_bytes);

}  // namespace launcher::zip
