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
// as rsync does: at every byte offset the weak checksum rolls on, a weak hit
// is confirmed with the strong one, and a confirmed block is jumped over
// whole. The old file is split into ranges, one per thread, and the threads'
// walks are joined into the walk one thread would make, so the plan is the
// same for every thread count. Memory: the map's index, and per thread one
// read piece and a table of the blocks' first places.
Result<DeltaPlan> plan_delta(const std::filesystem::path& old_path, const BlockMap& map,
                             const ScanOptions& options = {});

}  // namespace launcher::delta
