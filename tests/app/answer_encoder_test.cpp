// Answers encoded from records: member order, null for an empty optional,
// the variant's held answer, plain records with a separate wire layout.

#include "launcher/app/answer_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace launcher {

struct PlainItem {
  std::string name;
  std::uint64_t size = 0;
};

// A specialization must sit in a namespace that encloses the primary template, so this one and
// PlainItem stay outside the unnamed namespace below. PlainItem has no table of its own; this one
// serves both encoding and decoding.
template <>
struct WireLayout<PlainItem> {
  static constexpr auto members = std::tuple{member("name", &PlainItem::name), member("size", &PlainItem::size)};
};

namespace {

struct Listing {
  bool done = false;
  std::optional<std::string> note;
  std::vector<PlainItem> items;
  double share = 0;

  // Not in alphabetical order: the table's order is the wire order.
  static constexpr auto members = std::tuple{
      member("items", &Listing::items),
      member("done", &Listing::done),
      member("note", &Listing::note),
      member("share", &Listing::share),
  };
};

struct Refusal {
  std::string error;
  static constexpr auto members = std::tuple{member("error", &Refusal::error)};
};

using Answer = std::variant<std::nullptr_t, Listing, Refusal>;

// The whole dumped text is compared, so member order and number form count too: a double of 0 must
// read 0.0, and an empty optional must appear as null rather than vanish. The size
// 18446744073709551615 is 2^64-1, which would come out wrong if it passed through a signed integer
// or a double.
TEST(AnswerEncoder, EncodesEachShape) {
  struct Case {
    Answer answer;
    const char* json;
  } cases[] = {
      {nullptr, "null"},
      {Refusal{.error = "нет"}, R"({"error":"нет"})"},
      {Listing{}, R"({"items":[],"done":false,"note":null,"share":0.0})"},
      {Listing{.done = true, .note = "n", .items = {{"a", 1}, {"b", 18446744073709551615u}}, .share = 0.5},
       R"({"items":[{"name":"a","size":1},{"name":"b","size":18446744073709551615}],"done":true,"note":"n","share":0.5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_answer(c.answer).dump(), c.json);
}

// The encoded value goes straight to decode_args with no text in between, so both directions must
// agree on the same member table.
TEST(AnswerEncoder, RoundTripsThroughTheDecoder) {
  const PlainItem item{.name = "x", .size = 7};
  auto decoded = decode_args<PlainItem>("t", encode_answer(item));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->name, "x");
  EXPECT_EQ(decoded->size, 7u);
}

}  // namespace
}  // namespace launcher
