#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/app/result.h"
#include "launcher/delta/block_map.h"

namespace launcher::delta {

struct MakeMapOptions {
  unsigned threads = 0;          // 0: one per core
  std::uint32_t block_size = 0;  // 0: choose_block_size; else a power of two within the limits
};

// Hashes the file on every core, reading it in bounded pieces: the whole
// file's SHA-256 on one thread while the others take the blocks.
Result<BlockMap> compute_block_map(const std::filesystem::path& path, const MakeMapOptions& options = {});

// The map's encoded bytes, as published beside the file.
Result<std::string> make_block_map(const std::filesystem::path& file, const MakeMapOptions& options = {});

}  // namespace launcher::delta
