// Reads each input as a downloaded block map. What is accepted must encode
// back to the same bytes, and planning with it against a small old file must
// end with a plan that covers the described file exactly once.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/scratch_folder.h"
#include "launcher/delta/block_map.h"
#include "launcher/delta/scan_old_file.h"
#include "launcher/platform/file.h"

namespace {

constexpr std::size_t kOldSize = 64 * 1024;

// The old file the seeds' maps were made against (fuzz/make_seeds.py makes
// the same bytes): a 64-bit LCG's top bytes, then a run of zeros.
std::string old_bytes() {
  std::string bytes(kOldSize, '\0');
  std::uint64_t state = 0;
  for (std::size_t i = 0; i < kOldSize - 8192; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes[i] = static_cast<char>(state >> 56);
  }
  return bytes;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "block map fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto scratch = std::make_unique<launcher::fuzz::ScratchFolder>();
  static const auto old_path = [] {
    const auto path = scratch->path() / "old";
    auto file = launcher::platform::File::open(path, launcher::platform::OpenFor::replacing);
    if (!file || !file->write_all(old_bytes()) || !file->close()) fail("cannot write the old file");
    return path;
  }();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto map = launcher::delta::parse_block_map(input);
  if (!map) return 0;
  if (launcher::delta::encode_block_map(*map) != input) fail("an accepted map does not encode back to its bytes");

  const auto plan = launcher::delta::plan_delta(old_path, *map, {.threads = 1});
  if (!plan) fail("planning against a readable old file failed");
  std::uint64_t covered = 0;
  std::uint64_t end = 0;
  for (const auto& range : plan->missing) {
    if (range.length == 0 || range.offset < end || range.offset + range.length > map->file_size) {
      fail("a missing range is empty, out of order or past the file");
    }
    end = range.offset + range.length;
    covered += range.length;
  }
  for (const auto& block : plan->reused) {
    if (block.block >= map->block_count() || block.old_offset + map->block_length(block.block) > kOldSize) {
      fail("a reused block is outside the files");
    }
    covered += map->block_length(block.block);
  }
  if (covered != map->file_size || covered != plan->bytes_reused + plan->bytes_to_fetch) {
    fail("the plan does not cover the file exactly");
  }
  return 0;
}
