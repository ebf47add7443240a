#include "launcher/webapi/server_document.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace launcher {

namespace {

// Writing a document back out for the page recurses once per level, so a
// server's malformed or hostile nesting could exhaust the stack; no document
// of the web API comes anywhere near this depth.
constexpr std::size_t kMaxDepth = 128;

// Objects up to this size are searched for a repeated name; larger ones
// keep an index of their names.
constexpr std::size_t kSearchLimit = 16;

using Members = Json::object_t::Container;

// Builds the value from parse events. The ordered object type searches all
// members on every insert, which made large objects quadratic: members are
// appended directly instead.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(Json()); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return refuse("binary value in a JSON text"); }
  bool start_object(std::size_t size) override { return open(Json::object(), size); }
  bool key(string_t& name) override {
    open_.back().name = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t size) override { return open(Json::array(), size); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return refuse(e.what());
  }

  Result<Json> take(bool parsed) {
    if (!error_.empty()) return failure(std::move(error_));
    if (!parsed || !done_) return failure("incomplete JSON text");
    return std::move(root_);
  }

 private:
  struct Container {
    Json value;
    std::string name;                                    // of the member whose value comes next
    std::unordered_map<std::string, std::size_t> index;  // names of a large object
  };

  bool refuse(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  // Counted as the JSON library's parser callbacks count depth: the
  // containers a value lies in.
  bool depth_allowed() { return open_.size() < kMaxDepth || refuse("JSON nested too deeply"); }

  // size: the number of members or items, when known beforehand.
  bool open(Json container, std::size_t size) {
    if (!depth_allowed()) return false;
    if (size != kUnknownSize && container.is_object()) {
      container.get_ref<Json::object_t&>().reserve(size);
    } else if (size != kUnknownSize) {
      container.get_ref<Json::array_t&>().reserve(size);
    }
    open_.push_back(Container{.value = std::move(container), .name = {}, .index = {}});
    return true;
  }

  bool close() {
    Json value = std::move(open_.back().value);
    open_.pop_back();
    return place(std::move(value));
  }

  bool add(Json value) { return depth_allowed() && place(std::move(value)); }

  bool place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    Container& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    auto& members = static_cast<Members&>(parent.value.get_ref<Json::object_t&>());
    // A repeated name keeps its first place and takes the last value.
    if (const auto at = find(parent, members); at < members.size()) {
      members[at].second = std::move(value);
      return true;
    }
    if (members.size() >= kSearchLimit) parent.index.emplace(parent.name, members.size());
    members.emplace_back(std::move(parent.name), std::move(value));
    if (members.size() == kSearchLimit) {
      for (std::size_t i = 0; i < members.size(); ++i) parent.index.emplace(members[i].first, i);
    }
    return true;
  }

  static std::size_t find(const Container& parent, const Members& members) {
    if (members.size() < kSearchLimit) {
      const auto found = std::ranges::find_if(members, [&](const auto& m) { return m.first == parent.name; });
      return static_cast<std::size_t>(found - members.begin());
    }
    const auto found = parent.index.find(parent.name);
    return found == parent.index.end() ? members.size() : found->second;
  }

  // What the JSON library's parser passes for a size it does not know.
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

  std::vector<Container> open_;
  Json root_;
  bool done_ = false;
  std::string error_;
};

// Feeds simdjson's validated document to the builder; recursion stops where
// the builder refuses the depth.
bool walk(simdjson::dom::element element, DocumentBuilder& out) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      const simdjson::dom::object object = element.get_object().value_unsafe();
      if (!out.start_object(object.size())) return false;
      for (const auto field : object) {
        std::string name(field.key);
        if (!out.key(name) || !walk(field.value, out)) return false;
      }
      return out.end_object();
    }
    case Type::ARRAY: {
      const simdjson::dom::array array = element.get_array().value_unsafe();
      if (!out.start_array(array.size())) return false;
      for (const auto item : array) {
        if (!walk(item, out)) return false;
      }
      return out.end_array();
    }
    case Type::STRING: {
      std::string text(element.get_string().value_unsafe());
      return out.string(text);
    }
    case Type::INT64: {
      // Non-negative integers are unsigned, as the JSON library reads them.
      const std::int64_t value = element.get_int64().value_unsafe();
      return value >= 0 ? out.number_unsigned(static_cast<std::uint64_t>(value)) : out.number_integer(value);
    }
    case Type::UINT64:
      return out.number_unsigned(element.get_uint64().value_unsafe());
    case Type::DOUBLE:
      return out.number_float(element.get_double().value_unsafe(), {});
    case Type::BOOL:
      return out.boolean(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
      return out.null();
  }
  return false;
}

}  // namespace

Result<Json> parse_server_document(std::string_view text) {
  DocumentBuilder builder;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) == simdjson::SUCCESS) {
    const bool parsed = walk(root, builder);
    return builder.take(parsed);
  }
  // simdjson refuses some texts the JSON library reads, which the page got
  // before: an integer past 64 bits (read as floating point), a leading
  // byte-order mark (skipped), a NUL byte after the value (taken as the end).
  // The library's own parser, equally linear, has the last word on those.
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  return builder.take(parsed);
}

}  // namespace launcher
