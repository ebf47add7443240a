#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/platform/file_info.h"

namespace launcher {

// The cached digest of one client file, with the length and last-write
// second it was taken at.
struct HashCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970-01-01 UTC; 0 before that
  std::string sha256;          // 64 lowercase hex digits; empty when the file could not be read

  bool operator==(const HashCacheEntry&) const = default;
};

struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Keyed by the relative path exactly as the manifest publishes it.
using HashCache = std::unordered_map<std::string, HashCacheEntry, TransparentStringHash, std::equal_to<>>;

// Guards hash_cache.json. Whoever loads the cache to save it back holds this
// lock from the load to the save, so two verification passes run their
// cache work one after the other and neither loses the other's entries.
using HashCacheLock = std::unique_lock<std::mutex>;
HashCacheLock lock_hash_cache();

// <data folder>/hash_cache.json; creates the data folder on every call.
std::filesystem::path hash_cache_path();

// Never fails: empty for a missing, unreadable or damaged file.
HashCache load_hash_cache(const HashCacheLock& held);

// Writes the whole map; a failure is not reported. The file is replaced
// atomically, so a crash mid-write leaves the previous cache intact.
void save_hash_cache(const HashCache& cache, const HashCacheLock& held);

// The file's compact text and its strict reading (nothing for a damaged text).
std::string hash_cache_file_text(const HashCache& cache);
std::optional<HashCache> parse_hash_cache(std::string_view text);

// Length and last-write second of a file; nothing when its metadata cannot
// be read.
struct FileFacts {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};
std::optional<FileFacts> file_facts(const char* path);
// The same from what a reader found (see file_info.h).
FileFacts file_facts(const platform::FileInfo& info);
inline std::optional<FileFacts> file_facts(const std::filesystem::path& path) { return file_facts(path.c_str()); }

}  // namespace launcher
