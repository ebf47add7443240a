#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::zip {

struct ParallelPeaks;

// The plain name components of an archive entry's stored name: cut at a
// NUL, "/" and "\" both separate, and drive or UNC prefixes, roots, "." and
// ".." are dropped, so that the result always stays below the target.
std::vector<std::string> safe_relative_components(std::string_view raw_name);

// Writes every entry of the archive below target (directories, missing
// parents, files truncated and overwritten; links as plain files holding
// their text; entries whose name keeps no component skipped) and deletes the
// archive once all are written. The first failure ends the work; its text is
// the error.
Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

struct ExtractOptions {
  // Threads decoding entries while the calling thread writes them; 1 does
  // all the work on the calling thread. 0 chooses by what the entries need:
  // one per core where decoding them is the larger part of the work, else
  // the calling thread alone.
  std::size_t threads = 0;
  // Decoded bytes that may wait for the writer, shared by those threads.
  std::size_t queue_bytes = std::size_t{32} << 20;
  // Decoded bytes of big entries that may wait on disk while the writer is
  // busy with earlier ones, so that big entries decode side by side: in
  // files without a name in the target, which vanish with the program. At
  // most half of what the disk holds beyond the archive's content is used,
  // and a sixteenth of the machine's memory.
  std::uint64_t scratch_bytes = std::uint64_t{1} << 30;
  // Receives the most decoded bytes that waited at once and the threads
  // that decoded, when given.
  ParallelPeaks* peaks = nullptr;
};

// The same, with the work shared out as options say: the files written and
// the answer do not depend on it.
Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                     const ExtractOptions& options);

}  // namespace launcher::zip
