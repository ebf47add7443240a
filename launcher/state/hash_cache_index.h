#pragma once

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "launcher/state/hash_cache.h"

namespace launcher {

// The cache file read for looking files up: the entries stay where the
// parser left them and are found through one flat table, so reading a
// hundred thousand of them makes no string or node each, and letting them
// go is a few frees.
class HashCacheIndex {
 public:
  struct Entry {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::string_view sha256;
  };

  HashCacheIndex();
  HashCacheIndex(HashCacheIndex&&) noexcept;
  HashCacheIndex& operator=(HashCacheIndex&&) noexcept;
  ~HashCacheIndex();

  // The strict reading of a cache file's text; nothing for a damaged text.
  static std::optional<HashCacheIndex> parse(std::string_view text);
  // The same over a buffer followed by simdjson's padding, parsed in place.
  static std::optional<HashCacheIndex> parse_padded(std::string_view text);

  // The entry of a path exactly as the manifest publishes it.
  const Entry* find(std::string_view path) const;
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // Every entry, as the cache is saved.
  HashCache to_cache() const;

 private:
  struct Record {
    std::string_view path;
    Entry entry;
  };

  static std::optional<HashCacheIndex> parse_text(std::string_view text, bool padded);
  // A key given twice: the later entry wins.
  void add(std::string_view path, const Entry& entry);

  // What the views point into: the parser's strings, or for a text only the
  // general reader takes, the map read from it.
  std::unique_ptr<simdjson::dom::parser> parser_;
  std::unique_ptr<HashCache> tree_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> slots_;  // record index + 1; 0 is free
};

// Never fails: empty for a missing, unreadable or damaged file.
HashCacheIndex load_hash_cache_index(const HashCacheLock& held);

}  // namespace launcher
