#include "launcher/app/strict_json.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(StrictJson, RefusesWhatTheLibraryWouldLetThrough) {
  EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF{}").has_value());          // byte-order mark
  EXPECT_FALSE(parse_json_text("{} x").has_value());                    // trailing garbage
  EXPECT_FALSE(parse_json_text("{\"a\": \"\xFF\"}").has_value());       // invalid UTF-8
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
  EXPECT_FALSE(parse_json_text("[18446744073709551616," + std::string(2000, '[') + std::string(2000, ']') + "]").has_value());
  EXPECT_FALSE(parse_json_text(R"({"n": 01})").has_value());
}

}  // namespace
}  // namespace launcher
