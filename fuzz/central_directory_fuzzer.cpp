// Reads each input's central directory, the part of a ZIP archive every
// extraction trusts first; this runs thousands of times faster than a whole
// extraction.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/memory_file.h"
#include "launcher/zip/central_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = launcher::fuzz::memory_file(data, size);
  if (!file) {
    std::fprintf(stderr, "cannot hold the input: %s\n", file.error().c_str());
    std::abort();
  }
  (void)launcher::zip::read_central_directory(*file);
  return 0;
}
