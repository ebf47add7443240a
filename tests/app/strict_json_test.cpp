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

  auto clean = parse_json_text(R"({"x": {"x": {"x": 1}}, "y": [{"x": 1}, {"x": 1}]})");
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->repeated_members.empty());
}

}  // namespace
}  // namespace launcher
