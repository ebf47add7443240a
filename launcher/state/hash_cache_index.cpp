#include "launcher/state/hash_cache_index.h"

#include <bit>
#include <functional>

#include "launcher/app/strict_json.h"
#include "launcher/platform/file_info.h"

namespace launcher {

namespace {

std::size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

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
bool read_entry(simdjson::dom::element value, HashCacheIndex::Entry& entry) {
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
      ok = field.value.get(entry.sha256) == simdjson::SUCCESS;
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

// Room for twice the entries, so that probes stay short.
std::vector<std::uint32_t> slots_for(std::size_t entries) {
  return std::vector<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(2 * entries, 16)));
}

}  // namespace

HashCacheIndex::HashCacheIndex() = default;
HashCacheIndex::HashCacheIndex(HashCacheIndex&&) noexcept = default;
HashCacheIndex& HashCacheIndex::operator=(HashCacheIndex&&) noexcept = default;
HashCacheIndex::~HashCacheIndex() = default;

std::optional<HashCacheIndex> HashCacheIndex::parse(std::string_view text) { return parse_text(text, false); }

std::optional<HashCacheIndex> HashCacheIndex::parse_padded(std::string_view text) { return parse_text(text, true); }

std::optional<HashCacheIndex> HashCacheIndex::parse_text(std::string_view text, bool padded) {
  // A byte-order mark is not part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // simdjson validates the whole text (UTF-8, structure, nothing after the
  // value) before the entries are read from it.
  HashCacheIndex index;
  index.parser_ = std::make_unique<simdjson::dom::parser>();
  simdjson::dom::object top;
  const auto error = index.parser_->parse(text.data(), text.size(), !padded).get(top);
  if (error == simdjson::NUMBER_ERROR) {
    auto tree = parse_cache_tree(text);
    if (!tree) return std::nullopt;
    index.parser_.reset();
    index.tree_ = std::make_unique<HashCache>(std::move(*tree));
    index.records_.reserve(index.tree_->size());
    index.slots_ = slots_for(index.tree_->size());
    for (const auto& [path, entry] : *index.tree_) {
      index.add(path, Entry{.size = entry.size, .modified = entry.modified, .sha256 = entry.sha256});
    }
    return index;
  }
  if (error != simdjson::SUCCESS) return std::nullopt;
  index.records_.reserve(top.size());
  index.slots_ = slots_for(top.size());
  for (auto field : top) {
    Entry entry;
    if (!read_entry(field.value, entry)) return std::nullopt;
    index.add(field.key, entry);
  }
  return index;
}

void HashCacheIndex::add(std::string_view path, const Entry& entry) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(path) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == 0) {
      records_.push_back(Record{.path = path, .entry = entry});
      slots_[at] = static_cast<std::uint32_t>(records_.size());
      return;
    }
    if (records_[slots_[at] - 1].path == path) {
      records_[slots_[at] - 1].entry = entry;
      return;
    }
  }
}

const HashCacheIndex::Entry* HashCacheIndex::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(path) & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const Record& record = records_[slots_[at] - 1];
    if (record.path == path) return &record.entry;
  }
  return nullptr;
}

HashCache HashCacheIndex::to_cache() const {
  HashCache cache;
  cache.reserve(records_.size());
  for (const Record& record : records_) {
    cache.emplace(std::string(record.path), HashCacheEntry{.size = record.entry.size,
                                                           .modified = record.entry.modified,
                                                           .sha256 = std::string(record.entry.sha256)});
  }
  return cache;
}

HashCacheIndex load_hash_cache_index(const HashCacheLock&) {
  const auto path = hash_cache_path();
  if (!platform::exists(path)) return {};
  // Read straight into a buffer with the parser's padding: a large cache is
  // then neither grown piecewise nor copied again before parsing.
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.string()).get(text) != simdjson::SUCCESS) return {};
  return HashCacheIndex::parse_padded(std::string_view(text.data(), text.size())).value_or(HashCacheIndex{});
}

}  // namespace launcher
