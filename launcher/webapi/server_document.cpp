#include "launcher/webapi/server_document.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "launcher/app/json_builder.h"

namespace launcher::webapi {

namespace {

// Writing a document back out for the page recurses once per level, so a
// server's malformed or hostile nesting could exhaust the stack; no document
// of the web API comes anywhere near this depth.
constexpr std::size_t kMaxDepth = 128;
// Well inside kMaxDepth, so that a text passed on as it was sent is surely
// taken; deeper texts are rebuilt, which decides at the limit itself.
constexpr std::size_t kPassOnDepth = 100;

// Feeds simdjson's validated document to the builder; recursion stops where
// the builder refuses the depth.
bool walk(simdjson::dom::element element, JsonBuilder& out) {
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

// Checks a text as the JSON library reads it, keeping nothing: whether it
// is JSON nested no deeper than kPassOnDepth.
class DepthCheck final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ <= kPassOnDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return depth_-- > 0; }
  bool start_array(std::size_t) override { return ++depth_ <= kPassOnDepth; }
  bool end_array() override { return depth_-- > 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

}  // namespace

Result<Json> parse_server_document(std::string_view text) {
  JsonBuilder builder(kMaxDepth, JsonBuilder::TooDeep::refuse);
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

Result<std::string> server_document_text(std::string text) {
  // Strict JSON reads to the same value here and in the page's JSON.parse
  // (a repeated member included), so it needs no rebuilding: a 40 MiB
  // manifest costs one checking pass that holds no tree, in place.
  const bool strict_text = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string::npos;
  DepthCheck check;
  if (strict_text && Json::sax_parse(text.begin(), text.end(), &check)) {
    // Line breaks in valid JSON stand only between tokens: as blanks the
    // text reads the same and fits on one line.
    std::ranges::replace(text, '\n', ' ');
    std::ranges::replace(text, '\r', ' ');
    return text;
  }
  auto document = parse_server_document(text);
  if (!document) return failure(std::move(document.error()));
  return document->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace launcher::webapi
