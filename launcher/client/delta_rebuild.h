#pragma once

// The disk work of rebuilding a game file from its older copy, run off the
// HTTP client's strand (it reads the whole old file): reading the block map
// fetched beside the part, scanning the old file on every core, and putting
// the blocks it already has into the part. An error is why the file is to
// be fetched whole instead, for the log.

#include <cstdint>
#include <string>

#include "launcher/app/result.h"
#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"

namespace launcher {

struct RebuildFiles {
  std::string map;   // the fetched map; removed once read
  std::string old;   // the game file, only read
  std::string part;  // the new file's part
};

struct RebuildStart {
  delta::BlockMap map;
  delta::DeltaPlan plan;  // its missing ranges are what is left to fetch
  // A fresh part is only sized: its reused blocks are copied by
  // copy_reused_blocks while the missing ranges are fetched.
  bool copy_left = false;
};

// resumed keeps a part an interrupted run left (or a whole fetch's): the
// blocks it holds that match the map are not fetched again. map_size is the
// size the manifest gives the map.
Result<RebuildStart> start_rebuild(const RebuildFiles& files, std::uint64_t map_size,
                                   const delta::MappedFileIdentity& identity, bool resumed);

// Copies the plan's reused blocks from the old file into the sized part;
// the missing ranges may be written into it meanwhile, apart from them.
Result<> copy_reused_blocks(const RebuildFiles& files, const RebuildStart& start);

}  // namespace launcher
