#pragma once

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

// Compares the files in game_folder with the manifest's list and gives the
// ones that are missing or differ, in list order, with the URLs to fetch them
// from. Reports progress every tenth entry and after the last; a report that
// throws does not stop the pass. Blocks its thread for the whole pass.
std::vector<FileToDownload> verify_client_files(const std::vector<ClientFileInfo>& files, std::string_view base_url,
                                                std::string_view game_folder,
                                                const std::function<void(const CheckProgress&)>& on_progress,
                                                CachedDigests digests = CachedDigests::trusted);

}  // namespace launcher
