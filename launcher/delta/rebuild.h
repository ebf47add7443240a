#pragma once

#include <filesystem>

#include "launcher/app/result.h"
#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"

namespace launcher::delta {

enum class PartStart {
  fresh,    // the part is created, or emptied when it is there
  resumed,  // the part of an interrupted run is kept, its written ranges with it
};

// Sizes part to the new file and copies the plan's reused blocks into it
// from old_file, runs of neighbours in one copy inside the system. The
// plan's missing ranges are left for the caller to write at their offsets
// (platform::File::open(part, OpenFor::updating), then write_all_at).
// old_file is only read.
Result<> write_reused_blocks(const std::filesystem::path& old_path, const BlockMap& map, const DeltaPlan& plan,
                             const std::filesystem::path& part_path, PartStart start = PartStart::fresh);

// The plan for resuming into the part an interrupted run left: each block
// of the missing ranges that the part already holds (its checksums match
// the map's) is taken out, so it is not fetched again.
Result<DeltaPlan> skip_blocks_in_part(const std::filesystem::path& part_path, const BlockMap& map,
                                      const DeltaPlan& plan);

// Whether the file has the size and SHA-256 the map describes: the check
// a rebuilt part passes before it replaces the old file.
Result<> check_rebuilt_file(const std::filesystem::path& path, const BlockMap& map);

}  // namespace launcher::delta
