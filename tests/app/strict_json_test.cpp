#include "launcher/app/strict_json.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(StrictJson, RefusesWhatTheLibraryWouldLetThrough) {
  EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF{}").has_value());     // byte-order mark
  EXPECT_FALSE(parse_json_text("{} x").has_value());               // trailing garbage
  EXPECT_FALSE(parse_json_text("{\"a\": \"\xFF\"}").has_value());  // invalid UTF-8
  EXPECT_FALSE(parse_json_text("").has_value());
  EXPECT_TRUE(parse_json_text(" {\"a\": 1}\n\t ").has_value());
}

TEST(StrictJson, ReportsRepeatedMembersPerObject) {
  auto parsed = parse_json_text(R"({"a": {"x": 1, "y": 2}, "b": [{"x": 1}, {"x": 2, "x": 3}], "a": 0})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->repeated_members, (std::vector<std::string>{"x", "a"}));
  EXPECT_EQ(parsed->repeated_member_depths, (std::vector<std::size_t>{3, 1}));
  EXPECT_TRUE(member_repeated_at(*parsed, "a", 1));
  EXPECT_FALSE(member_repeated_at(*parsed, "x", 1));

  auto clean = parse_json_text(R"({"x": {"x": {"x": 1}}, "y": [{"x": 1}, {"x": 1}]})");
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->repeated_members.empty());
}

// A number too large for 64 bits is the reader's to refuse, by its key; the
// rest of the document, an id say, must still be readable.
TEST(StrictJson, NumbersBeyondSixtyFourBitsLeaveTheDocumentReadable) {
  auto parsed = parse_json_text(R"({"id": 7, "args": {"limit": 18446744073709551616, "low": -9223372036854775809,)"
                                R"( "x": 1, "x": 2}})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->value["id"], 7);
  EXPECT_FALSE(parsed->value["args"]["limit"].is_number_integer());
  EXPECT_FALSE(parsed->value["args"]["low"].is_number_integer());
  EXPECT_EQ(parsed->repeated_members, (std::vector<std::string>{"x"}));
  EXPECT_EQ(parsed->repeated_member_depths, (std::vector<std::size_t>{2}));

  EXPECT_FALSE(parse_json_text(R"({"n": 18446744073709551616} x)").has_value());
  EXPECT_FALSE(parse_json_text("{\"n\": 18446744073709551616, \"a\": \"\xFF\"}").has_value());
  EXPECT_FALSE(
      parse_json_text("[18446744073709551616," + std::string(2000, '[') + std::string(2000, ']') + "]").has_value());
  EXPECT_FALSE(parse_json_text(R"({"n": 01})").has_value());
}

// A number past 64 bits sends the whole text down the JSON library's path:
// its value must be what simdjson's path reads, and a repeated member is
// reported when its name comes, before those inside its value.
TEST(StrictJson, TheLongNumberPathReadsTheRestAsTheUsualOne) {
  std::string large = "{";
  for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  large += R"("k0": {"z": 1, "z": [2]}, "k39": "last", "k20": null})";
  struct Case {
    std::string text;
    std::vector<std::string> repeated;
    std::vector<std::size_t> depths;  // the text lies in an array
  };
  const std::vector<Case> cases = {
      {large, {"k0", "z", "k39", "k20"}, {2, 3, 2, 2}},
      {R"({"a": 1, "a": {"b": 1, "b": 2}, "c": [{"d": 0, "d": 1}], "a": [{"e": 1}, {"e": 2, "e": 3}]})",
       {"a", "b", "d", "a", "e"},
       {2, 3, 4, 2, 4}},
      {R"({"x": 1, "y": 2, "x": 3})", {"x"}, {2}},
      {R"([{}, [], "s\u00e9\n", -5, 1.5e3, true, false, null, {"": 0, "": 1}])", {""}, {3}},
  };
  for (const auto& c : cases) {
    const auto usual = parse_json_text("[" + c.text + ", 1]");
    const auto long_number = parse_json_text("[" + c.text + ", 18446744073709551616]");
    ASSERT_TRUE(usual.has_value()) << c.text;
    ASSERT_TRUE(long_number.has_value()) << c.text;
    EXPECT_FALSE(long_number->value[1].is_number_integer()) << c.text;
    EXPECT_EQ(long_number->value[0].dump(), usual->value[0].dump()) << c.text;
    EXPECT_EQ(long_number->repeated_members, c.repeated) << c.text;
    EXPECT_EQ(long_number->repeated_member_depths, c.depths) << c.text;
  }
}

TEST(StrictJson, TheLongNumberPathKeepsTheDepthBound) {
  const std::string n = "18446744073709551616";
  const auto nested = [](std::size_t levels, const std::string& inside) {
    return std::string(levels, '[') + inside + std::string(levels, ']');
  };
  const std::string too_deep = "The JSON document was too deep (too many nested objects and arrays)";
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {nested(1023, n), ""},
      {nested(1024, n), too_deep},
      {"[" + n + ", " + nested(1023, "") + "]", ""},  // an empty container adds no value below it
      {"[" + n + ", " + nested(1024, "") + "]", too_deep},
      {"[" + n + ", " + nested(1021, R"({"k": 1})") + "]", ""},
      {"[" + n + ", " + nested(1022, R"({"k": 1})") + "]", too_deep},
      // A syntax error further on is still the answer.
      {"[" + n + ", " + nested(2000, "") + ", ]",
       "[json.exception.parse_error.101] parse error at line 1, column 4026: syntax error while parsing value - "
       "unexpected ']'; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json_text(c.text);
    EXPECT_EQ(parsed ? std::string() : parsed.error(), c.error) << c.text.size();
  }
}

}  // namespace
}  // namespace launcher
