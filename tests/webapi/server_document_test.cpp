// Web API documents read into what the page gets: the same value the JSON
// library's own parser read, in linear time, with the nesting limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/app/strict_json.h"
#include "launcher/webapi/server_document.h"

namespace launcher::test {
namespace {

using namespace std::string_literals;

std::string nested(int depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// 40 members, then m3 and m30 again: large enough for the name index.
std::string repeated_in_large_object(bool expected) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) {
    const bool repeated = i == 3 || i == 30;
    text += "\"m" + std::to_string(i) + "\":" + (expected && repeated ? "\"again\"" : std::to_string(i)) + ",";
  }
  if (!expected) text += R"("m3":"again","m30":"again",)";
  text.back() = '}';
  return text;
}

TEST(ServerDocument, ThePageGetsWhatTheJsonLibraryRead) {
  struct Case {
    std::string text;
    std::string page_gets;
  };
  const std::vector<Case> cases = {
      {R"( {"b":1,"a":[true,null,"x"],"c":{}} )", R"({"b":1,"a":[true,null,"x"],"c":{}})"},
      // A repeated member keeps its first place and its last value.
      {R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})"},
      {repeated_in_large_object(false), repeated_in_large_object(true)},
      {"[-0,0.0,-0.0,1.0,1E2,0.1,18446744073709551615,-9223372036854775808]",
       "[0,0.0,-0.0,1.0,100.0,0.1,18446744073709551615,-9223372036854775808]"},
      // Integers past 64 bits were read as floating point; the rest as ever.
      {R"([18446744073709551616,-9223372036854775809,{"a":1,"b":2,"a":3}])",
       R"([1.8446744073709552e+19,-9.223372036854776e+18,{"a":3,"b":2}])"},
      {"[18446744073709551616," + nested(127) + "]", "[1.8446744073709552e+19," + nested(127) + "]"},
      {"\xEF\xBB\xBF{\"bom\":1}", R"({"bom":1})"},
      {"{\"nul\":1}\0 after"s, R"({"nul":1})"},
      {R"("\u00e9\ud83d\ude00\/")", "\"\xC3\xA9\xF0\x9F\x98\x80/\""},
      {nested(128), nested(128)},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    const auto document = webapi::parse_server_document(c.text);
    ASSERT_TRUE(document.has_value()) << c.text << ": " << document.error();
    EXPECT_EQ(document->dump(), c.page_gets) << c.text;
  }
}

// The page gets documents as text: strict JSON on one line (a byte-order
// mark or a NUL would break its JSON.parse) that reads to the same value.
TEST(ServerDocument, TheTextReadsToTheSameValue) {
  const std::vector<std::string> texts = {
      "{\n  \"b\": 1,\n  \"a\": [true, null, \"x y\\n\"],\n  \"c\": {}\n}\n",
      R"({"a":1,"b":2,"a":{"c":3}})",
      repeated_in_large_object(false),
      "[-0,0.0,-0.0,1.0,1E2,0.1,18446744073709551615,-9223372036854775808]",
      R"([18446744073709551616,-9223372036854775809,{"a":1,"b":2,"a":3}])",
      "\xEF\xBB\xBF{\"bom\":1}",
      "{\"nul\":1}\0 after"s,
      R"("\u00e9\ud83d\ude00\/")",
      nested(99),
      nested(128),
  };
  for (const auto& text : texts) {
    const auto expected = webapi::parse_server_document(text);
    const auto given = webapi::server_document_text(text);
    ASSERT_TRUE(expected.has_value() && given.has_value()) << text;
    EXPECT_EQ(given->find('\n'), std::string::npos) << text;
    const auto read = parse_json_text(*given);
    ASSERT_TRUE(read.has_value()) << *given;
    EXPECT_EQ(read->value, *expected) << text;
  }
  EXPECT_EQ(webapi::server_document_text(nested(129)).error(), webapi::parse_server_document(nested(129)).error());
  EXPECT_FALSE(webapi::server_document_text("").has_value());
}

TEST(ServerDocument, RefusesWhatIsNotJsonOrNestedTooDeep) {
  const std::vector<std::string> refused = {
      "",          "{} x",           "[1,]",          R"({"a":1,})",
      "01",        "1e400",          R"(["\ud800"])", "\"\xC0\x80\"",
      nested(129), nested(128, "1"), nested(100000),  "[18446744073709551616," + nested(128) + "]",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(webapi::parse_server_document(text).has_value()) << text.substr(0, 200);
  }
}

}  // namespace
}  // namespace launcher::test
