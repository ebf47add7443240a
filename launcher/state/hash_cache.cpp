#include "launcher/state/hash_cache.h"

#include <simdjson.h>

#include "launcher/app/strict_json.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"
#include "launcher/state/data_folder.h"

namespace launcher {

namespace {

std::mutex hash_cache_mutex;

// padded: text is followed by the parser's padding, so it is parsed in place.
std::optional<HashCache> parse_cache_text(std::string_view text, bool padded);

// A whole JSON integer from 0 to 2^64 - 1.
bool read_whole(simdjson::dom::element value, std::uint64_t& out) {
  switch (value.type()) {
    case simdjson::dom::element_type::UINT64:
      out = value.get_uint64().value_unsafe();
      return true;
    case simdjson::dom::element_type::INT64: {
      const std::int64_t number = value.get_int64().value_unsafe();
      out = static_cast<std::uint64_t>(number);
      return number >= 0;
    }
    default:
      return false;
  }
}

// One entry: the three members once each, in any order, others ignored.
bool read_entry(simdjson::dom::element value, HashCacheEntry& entry) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) return false;
  constexpr unsigned kSize = 1;
  constexpr unsigned kModified = 2;
  constexpr unsigned kSha256 = 4;
  unsigned seen = 0;
  for (auto field : object) {
    unsigned bit = 0;
    bool ok = true;
    if (field.key == "size") {
      bit = kSize;
      ok = read_whole(field.value, entry.size);
    } else if (field.key == "modified") {
      bit = kModified;
      ok = read_whole(field.value, entry.modified);
    } else if (field.key == "sha256") {
      bit = kSha256;
      std::string_view digest;
      ok = field.value.get(digest) == simdjson::SUCCESS;
      if (ok) entry.sha256 = digest;
    } else {
      continue;
    }
    if (!ok || (seen & bit) != 0) return false;
    seen |= bit;
  }
  return seen == (kSize | kModified | kSha256);
}

// The same reading for a text the general reader had to take.
bool read_whole(const Json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  // "-0" is a signed zero to the JSON library.
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
    out = 0;
    return true;
  }
  return false;
}

bool read_entry(const Json& value, HashCacheEntry& entry) {
  if (!value.is_object()) return false;
  const auto size = value.find("size");
  const auto modified = value.find("modified");
  const auto sha256 = value.find("sha256");
  if (size == value.end() || modified == value.end() || sha256 == value.end() || !sha256->is_string()) return false;
  entry.sha256 = sha256->get<std::string>();
  return read_whole(*size, entry.size) && read_whole(*modified, entry.modified);
}

// simdjson refuses a whole text over one number it cannot hold (past 64
// bits, say), even one in a member the cache ignores; the general reader
// takes such a text, and the entries are read from its tree.
std::optional<HashCache> parse_cache_tree(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  for (const char* known : {"size", "modified", "sha256"}) {
    if (member_repeated_at(*parsed, known, 2)) return std::nullopt;
  }
  HashCache cache;
  for (const auto& [key, value] : parsed->value.items()) {
    HashCacheEntry entry;
    if (!read_entry(value, entry)) return std::nullopt;
    cache.insert_or_assign(key, std::move(entry));
  }
  return cache;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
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

HashCache load_hash_cache(const HashCacheLock&) {
  const auto path = hash_cache_path();
  if (!platform::exists(path)) return {};
  // Read straight into a buffer with the parser's padding: a large cache is
  // then neither grown piecewise nor copied again before parsing.
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.string()).get(text) != simdjson::SUCCESS) return {};
  return parse_cache_text(std::string_view(text.data(), text.size()), true).value_or(HashCache{});
}

void save_hash_cache(const HashCache& cache, const HashCacheLock&) {
  // A failed save only costs the next pass some hashing.
  (void)platform::replace_file_content(hash_cache_path(), hash_cache_file_text(cache));
}

std::string hash_cache_file_text(const HashCache& cache) {
  std::string text;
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

namespace {

std::optional<HashCache> parse_cache_text(std::string_view text, bool padded) {
  // A byte-order mark is not part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // simdjson validates the whole text (UTF-8, structure, nothing after the
  // value) before the map is built from it; the cache may hold a hundred
  // thousand entries, so no general document tree is made.
  simdjson::dom::parser parser;
  simdjson::dom::object top;
  const auto error = parser.parse(text.data(), text.size(), !padded).get(top);
  if (error == simdjson::NUMBER_ERROR) return parse_cache_tree(text);
  if (error != simdjson::SUCCESS) return std::nullopt;
  HashCache cache;
  cache.reserve(top.size());
  for (auto field : top) {
    HashCacheEntry entry;
    if (!read_entry(field.value, entry)) return std::nullopt;
    // A key given twice: the later entry wins.
    cache.insert_or_assign(std::string(field.key), std::move(entry));
  }
  return cache;
}

}  // namespace

std::optional<HashCache> parse_hash_cache(std::string_view text) { return parse_cache_text(text, false); }

namespace {
std::optional<FileFacts> facts_of(const platform::OsResult<platform::FileInfo>& info) {
  if (!info) return std::nullopt;
  // Seconds are truncated toward the epoch; files dated before it count as 0.
  const auto seconds = info->modified;
  return FileFacts{.size = info->size, .modified = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)};
}
}  // namespace

std::optional<FileFacts> file_facts(const char* path) { return facts_of(platform::file_info(path)); }

std::optional<FileFacts> file_facts(platform::FileInfoReader& reader, const std::string& path) {
  return facts_of(reader.info(path));
}

}  // namespace launcher
