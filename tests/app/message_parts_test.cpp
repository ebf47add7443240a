// A call sent in parts must come back as exactly the text that was split,
// whatever the other calls in flight do, and a call whose parts cannot be
// put together must fail at its last part with the first reason met. A big
// answer split into parts must join back into the same bytes.

#include "launcher/app/message_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

std::string part(std::string_view call, std::size_t index, std::size_t count, std::string_view text) {
  return std::string(call) + " " + std::to_string(index) + " " + std::to_string(count) + "\n" + std::string(text);
}

// "more" while parts are due, the whole text, or "error: why".
std::string outcome(const Result<std::optional<std::string>>& added) {
  if (!added) return "error: " + added.error();
  return added->has_value() ? **added : "more";
}

TEST(MessageParts, InterleavedCallsComeBackWhole) {
  MessageParts parts;
  EXPECT_EQ(outcome(parts.add(part("a.1", 0, 3, "{\"cmd\":"))), "more");
  EXPECT_EQ(outcome(parts.add(part("a.2", 0, 2, "[1,"))), "more");
  // A part's text may hold newlines and spaces of its own.
  EXPECT_EQ(outcome(parts.add(part("a.1", 1, 3, "\"x\",\n \"args\""))), "more");
  EXPECT_EQ(outcome(parts.add(part("a.2", 1, 2, "2]"))), "[1,2]");
  EXPECT_EQ(outcome(parts.add(part("a.1", 2, 3, ":{}}"))), "{\"cmd\":\"x\",\n \"args\":{}}");
  EXPECT_EQ(outcome(parts.add(part("single", 0, 1, ""))), "");
  EXPECT_EQ(parts.pending_bytes(), 0u);
}

TEST(MessageParts, BrokenCallsFailAtTheirLastPartWithTheFirstReason) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::string last_outcome;
  };
  const std::vector<Case> cases = {
      {"a part skipped",
       {part("c", 0, 3, "ab"), part("c", 2, 3, "cd")},
       "error: the call's parts arrived out of order"},
      {"a part twice",
       {part("c", 0, 3, "ab"), part("c", 0, 3, "ab"), part("c", 1, 3, "cd"), part("c", 2, 3, "e")},
       "error: the call's parts arrived out of order"},
      {"the count changes",
       {part("c", 0, 3, "ab"), part("c", 1, 2, "cd")},
       "error: the call's parts arrived out of order"},
      {"the start never came", {part("c", 1, 2, "ab")}, "error: the call's first parts never arrived"},
      {"too large",
       {part("c", 0, 3, "0123456789"), part("c", 1, 3, "0123456789"), part("c", 2, 3, "x")},
       "error: the call is too large: its text passes 0 MiB"},
      {"no header line", {"c 0 1"}, "error: a call part needs its call, index and count"},
      {"index past count", {part("c", 1, 1, "x")}, "error: a call part needs its call, index and count"},
      {"no count", {"c 0\nx"}, "error: a call part needs its call, index and count"},
      {"not a number", {"c 0 1x\nx"}, "error: a call part needs its call, index and count"},
      {"no call", {" 0 1\nx"}, "error: a call part needs its call, index and count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageParts parts(15);
    std::string last;
    for (const auto& sent : c.sent) last = outcome(parts.add(sent));
    EXPECT_EQ(last, c.last_outcome);
    // Nothing of a failed call stays behind; a fresh call of the same name works.
    EXPECT_EQ(parts.pending_bytes(), 0u);
    EXPECT_EQ(outcome(parts.add(part("c", 0, 1, "ok"))), "ok");
  }
}

TEST(MessageParts, MemoryStaysBoundedAcrossCallsAndPages) {
  MessageParts parts(10);
  EXPECT_EQ(outcome(parts.add(part("a", 0, 2, "123456"))), "more");
  // The second call would take the total past the bound: it fails, the first goes on.
  EXPECT_EQ(outcome(parts.add(part("b", 0, 2, "12345"))), "error: the call is too large: its text passes 0 MiB");
  EXPECT_EQ(outcome(parts.add(part("b", 1, 2, "6"))), "error: the call is too large: its text passes 0 MiB");
  EXPECT_EQ(outcome(parts.add(part("a", 1, 2, "7"))), "1234567");

  // A page that left calls half sent: they cannot hold memory forever.
  for (std::size_t i = 0; i < MessageParts::kMaxPendingCalls; ++i) {
    EXPECT_EQ(outcome(parts.add(part("old." + std::to_string(i), 0, 2, ""))), "more");
  }
  EXPECT_EQ(outcome(parts.add(part("one.more", 0, 2, ""))), "error: too many calls are being sent at once");
  EXPECT_EQ(outcome(parts.add(part("x", 0, 2, "12"))), "error: too many calls are being sent at once");
  parts.clear();
  EXPECT_EQ(outcome(parts.add(part("old.1", 1, 2, "x"))), "error: the call's first parts never arrived");
  EXPECT_EQ(outcome(parts.add(part("x", 0, 1, "12"))), "12");
}

// Takes every part of a reply the way the page does: the header, then each
// other part once.
Result<std::string> take_all(AnswerParts& parts, const std::string& reply) {
  if (reply.empty() || reply.front() != AnswerParts::kMark) return reply;
  const auto header_end = reply.find('\n');
  const std::string header = reply.substr(1, header_end - 1);
  const std::string answer = header.substr(0, header.find(' '));
  const std::size_t count = std::stoul(header.substr(header.find(' ') + 1));
  std::string whole = reply.substr(header_end + 1);
  for (std::size_t i = 1; i < count; ++i) {
    auto part = parts.take(answer + " " + std::to_string(i));
    if (!part) return part;
    EXPECT_LE(part->size(), AnswerParts::kPartBytes);
    // Each part becomes a string on its own: none starts inside a character.
    EXPECT_NE(static_cast<unsigned char>(part->front()) & 0xC0, 0x80) << "part " << i;
    whole += *part;
  }
  return whole;
}

TEST(AnswerParts, BigAnswersComeBackWholeWithoutCuttingACharacter) {
  const std::size_t part = AnswerParts::kPartBytes;
  // A four-byte character across each cut, a cut exactly at a sequence's
  // start, and plain ASCII; a small answer goes as it is.
  std::string emoji;
  while (emoji.size() < 3 * part) emoji += "\xF0\x9F\x90\x89";  // U+1F409
  const std::vector<std::string> answers = {"{\"small\":true}", std::string(part, 'a'), "\"x" + emoji + "\"",
                                            std::string(part - 1, 'a') + "\xD0\x98", std::string(2 * part + 5, 'b')};
  AnswerParts parts;
  for (const auto& answer : answers) {
    const std::string reply = parts.reply_text(answer);
    EXPECT_EQ(reply.front() == AnswerParts::kMark, answer.size() > part);
    const auto whole = take_all(parts, reply);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, answer);
  }
  // Every part was given once and nothing is held any more.
  EXPECT_EQ(parts.take("2 1").error(), "the answer part is no longer held");
}

TEST(AnswerParts, PartsAreGivenOnceAndNotHeldForever) {
  AnswerParts parts;
  const std::string big(3 * AnswerParts::kPartBytes, 'x');
  const std::string first = parts.reply_text(big);
  ASSERT_TRUE(
      first.starts_with("\x1e"
                        "1 3\n"));
  ASSERT_TRUE(parts.take("1 2"));
  for (const char* request : {"1 2", "1 0", "1 3", "9 1", "1", "x 1", "1 1x"}) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(parts.take(request));
  }
  EXPECT_TRUE(parts.take("1 1"));

  // A page that never takes its parts: the oldest answers go.
  for (std::size_t i = 0; i <= AnswerParts::kMaxHeld; ++i) parts.reply_text(big);
  EXPECT_FALSE(parts.take("2 1"));
  EXPECT_TRUE(parts.take("3 1"));
  parts.clear();
  EXPECT_FALSE(parts.take("3 2"));
}

}  // namespace
}  // namespace launcher
