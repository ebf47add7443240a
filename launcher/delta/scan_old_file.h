#pragma once

#include <cstddef>
#include <filesystem>

#include "launcher/app/result.h"
#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"

namespace launcher::delta {

struct ScanOptions {
  unsigned threads = 0;        // 0: one per core, fewer for a small file
  std::size_t read_piece = 0;  // bytes each thread reads at once beyond a block; 0: 4 MiB
};

// Finds the blocks of the map's file in old_file (any size, possibly empty)
// by rolling the weak checksum over every byte offset and confirming each
// hit with the strong one. The old file is split into overlapping ranges,
// one per thread; memory is the map's index plus one read piece per thread.
// Each reused block comes from its first place in the old file, so the plan
// is the same for every thread count.
Result<DeltaPlan> plan_delta(const std::filesystem::path& old_file, const BlockMap& map,
                             const ScanOptions& options = {});

}  // namespace launcher::delta
