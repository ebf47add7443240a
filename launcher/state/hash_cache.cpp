/*
 * Turns the map of file digests into compact JSON and back, and reads the size and time a digest
 * is stored with. The text is written by hand here, while loading and parsing go through
 * HashCacheIndex, whose entries are then copied into a map. One mutex serves the whole process: a
 * caller takes it once and passes the same lock to the load and to the save.
 */
#include "launcher/state/hash_cache.h"

#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/state/data_folder.h"
#include "launcher/state/hash_cache_index.h"

namespace launcher {

namespace {

std::mutex hash_cache_mutex;

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the run not yet copied: plain characters are appended in one piece when an escape or
  // the end is reached.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 and pass through unescaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

}  // namespace

HashCacheLock lock_hash_cache() { return HashCacheLock(hash_cache_mutex); }

std::filesystem::path hash_cache_path() { return data_folder() / "hash_cache.json"; }

HashCache load_hash_cache(const HashCacheLock& held) { return load_hash_cache_index(held).to_cache(); }

void save_hash_cache(const HashCache& cache, const HashCacheLock&) {
  // A failed save only costs the next pass some hashing.
  (void)platform::replace_file_content(hash_cache_path(), hash_cache_file_text(cache));
}

std::string hash_cache_file_text(const HashCache& cache) {
  std::string text;
  // Only a guess at the final length; a longer text still grows as needed.
  text.reserve(2 + cache.size() * 128);
  text += '{';
  bool first = true;
  for (const auto& [key, entry] : cache) {
    if (!first) text += ',';
    first = false;
    append_json_string(text, key);
    text += ":{\"size\":";
    text += std::to_string(entry.size);
    text += ",\"modified\":";
    text += std::to_string(entry.modified);
    text += ",\"sha256\":";
    append_json_string(text, entry.sha256);
    text += '}';
  }
  text += '}';
  return text;
}

std::optional<HashCache> parse_hash_cache(std::string_view text) {
  auto index = HashCacheIndex::parse(text);
  if (!index) return std::nullopt;
  return index->to_cache();
}

FileFacts file_facts(const platform::FileInfo& info) {
  // Seconds are truncated toward the epoch; files dated before it count as 0.
  const auto seconds = info.modified;
  // The sign is tested before the cast, as -1 would otherwise wrap to 2^64 - 1.
  return FileFacts{.size = info.size, .modified = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)};
}

std::optional<FileFacts> file_facts(const char* path) {
  const auto info = platform::file_info(path);
  if (!info) return std::nullopt;
  return file_facts(*info);
}

}  // namespace launcher
