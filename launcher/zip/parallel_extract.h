#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"
#include "launcher/zip/zip_reader.h"

namespace launcher::zip {

struct ParallelLimits {
  std::size_t threads = 2;          // decoding threads; the calling thread writes
  std::size_t queue_bytes = 0;      // decoded bytes waiting for the writer in memory
  std::uint64_t scratch_bytes = 0;  // and in scratch files in the tree's root
};

// The most decoded bytes that waited at once, and how many threads decoded
// (none: the calling thread did all the work).
struct ParallelPeaks {
  std::size_t queued_bytes = 0;
  std::uint64_t scratch_bytes = 0;
  std::size_t decoding_threads = 0;
};

// Writes every entry of reader below tree as one thread would, in archive
// order, while several threads decode the entries ahead. The first failure
// in archive order is the answer, whatever failed first in time; nothing
// after the failing entry is written. peaks, when given, receives what
// waited at most.
Result<> write_entries_in_parallel(ZipReader& reader, platform::OutputTree& tree, ParallelLimits limits,
                                   ParallelPeaks* peaks);

}  // namespace launcher::zip
