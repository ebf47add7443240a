#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/client/client_files.h"

namespace launcher {

struct CheckProgress {
  std::uint64_t checked = 0;
  std::uint64_t total = 0;
};

// How a pass uses the hash cache.
enum class CachedDigests {
  trusted,  // a file of the recorded size and time is taken to have the recorded digest
  rebuilt,  // every file is hashed and the cache is written afresh from the digests
};

struct VerificationOptions {
  unsigned threads = 0;  // files looked at and hashed at once; 0: one per core, capped
  // When progress was last sent is read from here; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// What a pass found.
struct OutdatedFiles {
  std::vector<FileToDownload> files;  // missing or different, in list order
  // Those of them with a block map and an older copy (a regular file) at
  // their place: the download rebuilds them from it, fetching only the blocks
  // that changed.
  std::size_t rebuildable = 0;
};

// Compares the files in game_folder with the manifest's list and gives the
// ones that are missing or differ, in list order, with the URLs to fetch them
// from. Reports progress after the first entry, after the last, and between
// them at most once per 50 ms, always in list order and from one thread at a
// time; a report that throws does not stop the pass. The answer, the cache
// and the reports do not depend on the number of threads. Blocks its thread
// for the whole pass.
OutdatedFiles verify_client_files(const std::vector<ClientFileInfo>& files, std::string_view base_url,
                                  std::string_view game_folder,
                                  const std::function<void(const CheckProgress&)>& on_progress,
                                  CachedDigests digests = CachedDigests::trusted,
                                  const VerificationOptions& options = {});

}  // namespace launcher
