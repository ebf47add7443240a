#include "launcher/state/hash_cache.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "launcher/state/data_folder.h"
#include "launcher/state/file_io.h"

namespace launcher {

namespace {

std::mutex hash_cache_mutex;

// Builds the map straight from the parser's events: the cache may hold a
// hundred thousand entries, and a document tree of them would cost more
// than the verification it speeds up.
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CacheReader(HashCache& out) : out_(out) {}

  bool null() override { return value(Kind::other); }
  bool boolean(bool) override { return value(Kind::other); }
  bool number_integer(number_integer_t n) override {
    if (n < 0) return value(Kind::other);
    number_ = static_cast<std::uint64_t>(n);
    return value(Kind::whole);
  }
  bool number_unsigned(number_unsigned_t n) override {
    number_ = n;
    return value(Kind::whole);
  }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
  bool string(string_t& text) override {
    text_ = &text;
    return value(Kind::text);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (skipping_ > 0) return ++skipping_, true;
    switch (depth_++) {
      case 0:
        return true;
      case 1:
        entry_ = HashCacheEntry{};
        seen_ = 0;
        return true;
      default:
        --depth_;
        if (member_ != Member::other) return false;
        skipping_ = 1;
        return true;
    }
  }
  bool end_object() override {
    if (skipping_ > 0) return --skipping_, true;
    if (--depth_ == 1) {
      if (seen_ != kAllMembers) return false;
      out_.insert_or_assign(std::move(key_), std::move(entry_));
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping_ > 0) return ++skipping_, true;
    if (depth_ != 2 || member_ != Member::other) return false;
    skipping_ = 1;
    return true;
  }
  bool end_array() override {
    --skipping_;
    return true;
  }

  bool key(string_t& name) override {
    if (skipping_ > 0) return true;
    if (depth_ == 1) {
      key_ = std::move(name);
      return true;
    }
    if (name == "size") {
      member_ = Member::size;
    } else if (name == "modified") {
      member_ = Member::modified;
    } else if (name == "sha256") {
      member_ = Member::sha256;
    } else {
      member_ = Member::other;
      return true;
    }
    const unsigned bit = 1u << static_cast<unsigned>(member_);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { whole, text, other };
  enum class Member : unsigned { size, modified, sha256, other };
  static constexpr unsigned kAllMembers = 0b111;

  // A scalar value: only members of an entry may be scalars.
  bool value(Kind kind) {
    if (skipping_ > 0) return true;
    if (depth_ != 2) return false;
    switch (member_) {
      case Member::size:
        entry_.size = number_;
        return kind == Kind::whole;
      case Member::modified:
        entry_.modified = number_;
        return kind == Kind::whole;
      case Member::sha256:
        if (kind != Kind::text) return false;
        entry_.sha256 = std::move(*text_);
        return true;
      case Member::other:
        return true;
    }
    return false;
  }

  HashCache& out_;
  int depth_ = 0;
  int skipping_ = 0;  // nesting inside a member that is ignored
  std::string key_;
  HashCacheEntry entry_;
  Member member_ = Member::other;
  unsigned seen_ = 0;
  std::uint64_t number_ = 0;
  std::string* text_ = nullptr;
};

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
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  auto text = read_whole_file(path);
  if (!text) return {};
  return parse_hash_cache(*text).value_or(HashCache{});
}

void save_hash_cache(const HashCache& cache, const HashCacheLock&) {
  // A failed save only costs the next pass some hashing.
  (void)replace_file_content(hash_cache_path(), hash_cache_file_text(cache));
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

std::optional<HashCache> parse_hash_cache(std::string_view text) {
  // The parser would skip a byte-order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  HashCache cache;
  CacheReader reader(cache);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return cache;
}

std::optional<FileFacts> file_facts(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0) return std::nullopt;
  // Seconds are truncated toward the epoch; files dated before it count as 0.
  const auto seconds = info.st_mtim.tv_sec;
  return FileFacts{.size = static_cast<std::uint64_t>(info.st_size),
                   .modified = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds)};
}

}  // namespace launcher
