#pragma once

// Files for the delta tests: a pack of incompressible assets and the same
// pack after a patch, and checks that hold for any plan.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/delta/block_map.h"
#include "launcher/delta/delta_plan.h"

namespace launcher::delta::test {

std::string random_bytes(std::size_t size, std::uint64_t seed);

struct PatchedPack {
  std::string old_bytes;
  std::string new_bytes;
  std::uint64_t new_asset_bytes = 0;  // bytes of the new file that are in no old asset
  unsigned changes = 0;               // places where the two differ
};

// About 5 MiB of assets of 32 to 192 KiB; the patch replaces three, inserts
// one a third of the way in and removes one.
PatchedPack patched_pack();

// Every reused block's bytes in old are the new file's block, the missing
// ranges are exactly the blocks not reused, and the counts add up.
void expect_plan_holds(const DeltaPlan& plan, const BlockMap& map, const std::string& old_bytes,
                       const std::string& new_bytes);

}  // namespace launcher::delta::test
