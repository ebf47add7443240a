// Reads each input as the hash cache file. Whatever is accepted must read back
// the same once written out, or every verification pass would hash the whole
// client again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "launcher/state/hash_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto cache = launcher::parse_hash_cache(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cache) return 0;
  const std::string text = launcher::hash_cache_file_text(*cache);
  const auto again = launcher::parse_hash_cache(text);
  if (!again || *again != *cache) {
    std::fprintf(stderr, "hash cache does not read back as written:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
