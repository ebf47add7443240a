// A call sent in parts must come back as exactly the text that was split,
// whatever the other calls in flight do, and a call whose parts cannot be
// put together must fail at its last part with the first reason met.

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

}  // namespace
}  // namespace launcher
