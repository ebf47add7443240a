#include "launcher/app/strict_json.h"

#include <simdjson.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "launcher/app/document_json.h"
#include "launcher/app/json_builder.h"

namespace launcher {

namespace {

using Members = std::vector<std::pair<const std::string, Json>>;

// Copies simdjson's validated document into a Json value, noting repeated
// members (the later value replaces the earlier one in its place). New
// members are appended without the ordered map's linear search, so large
// arguments (a manifest's hundred thousand files) convert in linear time.
class Converter {
 public:
  explicit Converter(ParsedJson& parsed) : parsed_(parsed) {}

  // depth: how many objects and arrays hold the element.
  Json convert(simdjson::dom::element element, std::size_t depth) {
    switch (element.type()) {
      case simdjson::dom::element_type::OBJECT:
        return convert_object(element.get_object().value_unsafe(), depth + 1);
      case simdjson::dom::element_type::ARRAY: {
        const auto array = element.get_array().value_unsafe();
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(array.size());
        for (auto item : array) items.push_back(convert(item, depth + 1));
        return out;
      }
      case simdjson::dom::element_type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
      case simdjson::dom::element_type::INT64: {
        // Non-negative integers are unsigned, as the JSON library reads them.
        const std::int64_t value = element.get_int64().value_unsafe();
        return value >= 0 ? Json(static_cast<std::uint64_t>(value)) : Json(value);
      }
      case simdjson::dom::element_type::UINT64:
        return Json(element.get_uint64().value_unsafe());
      case simdjson::dom::element_type::DOUBLE:
        return Json(element.get_double().value_unsafe());
      case simdjson::dom::element_type::BOOL:
        return Json(element.get_bool().value_unsafe());
      case simdjson::dom::element_type::NULL_VALUE:
        return Json();
    }
    return Json();
  }

 private:
  Json convert_object(simdjson::dom::object object, std::size_t depth) {
    Json out = Json::object();
    auto& members = static_cast<Members&>(out.get_ref<Json::object_t&>());
    members.reserve(object.size());
    // Small objects are searched in place; large ones keep a set of names.
    constexpr std::size_t kSearchLimit = 16;
    std::unordered_set<std::string_view> names;
    for (auto field : object) {
      const std::string_view name = field.key;
      bool repeated = false;
      if (object.size() < kSearchLimit) {
        repeated = std::ranges::any_of(members, [&](const auto& m) { return m.first == name; });
      } else {
        repeated = !names.insert(name).second;
      }
      Json value = convert(field.value, depth);
      if (repeated) {
        parsed_.repeated_members.emplace_back(name);
        parsed_.repeated_member_depths.push_back(depth);
        std::ranges::find_if(members, [&](const auto& m) { return m.first == name; })->second = std::move(value);
      } else {
        members.emplace_back(std::string(name), std::move(value));
      }
    }
    return out;
  }

  ParsedJson& parsed_;
};

// simdjson refuses a whole document over one number it cannot hold (an
// integer past 64 bits, say); the JSON library reads such numbers as
// floating point, so the document still parses and whoever reads the value
// refuses it by its key. Its own value builder is quadratic in a large
// object, so it only reads and our builder keeps the value.
Result<ParsedJson> parse_with_json_library(std::string_view text) {
  // The same bound simdjson keeps: what is nested deeper is not ours. A
  // syntax error anywhere is the answer before the depth is.
  JsonBuilder builder(simdjson::DEFAULT_MAX_DEPTH, JsonBuilder::TooDeep::read_on);
  const bool read = Json::sax_parse(text.begin(), text.end(), &builder);
  auto value = builder.take(read);
  if (!value) return failure(std::move(value.error()));
  if (builder.too_deep()) return failure(simdjson::error_message(simdjson::DEPTH_ERROR));
  ParsedJson parsed{.value = std::move(*value), .repeated_members = {}, .repeated_member_depths = {}};
  for (const auto& member : builder.repeated_members()) {
    parsed.repeated_members.push_back(member.name);
    parsed.repeated_member_depths.push_back(member.depth);
  }
  return parsed;
}

}  // namespace

Result<ParsedJson> parse_json_text(std::string_view text) {
  // A byte-order mark is not part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return failure("byte-order mark before JSON text");

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (const auto error = parser.parse(text.data(), text.size()).get(root); error != simdjson::SUCCESS) {
    if (error == simdjson::NUMBER_ERROR) return parse_with_json_library(text);
    return failure(simdjson::error_message(error));
  }
  ParsedJson parsed;
  parsed.value = Converter(parsed).convert(root, 0);
  return parsed;
}

Json document_json(simdjson::dom::element element, std::size_t depth, ParsedJson& parsed) {
  return Converter(parsed).convert(element, depth);
}

bool member_repeated_at(const ParsedJson& parsed, std::string_view name, std::size_t depth) {
  for (std::size_t i = 0; i < parsed.repeated_members.size() && i < parsed.repeated_member_depths.size(); ++i) {
    if (parsed.repeated_member_depths[i] == depth && parsed.repeated_members[i] == name) return true;
  }
  return false;
}

}  // namespace launcher
