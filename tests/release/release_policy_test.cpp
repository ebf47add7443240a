// Whether a verified release may replace the one accepted before, which
// launcher version is later, and the record of the accepted release.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/release/release_policy.h"
#include "launcher/state/accepted_release.h"

namespace launcher {
namespace {

using namespace std::chrono;

// An earlier version is refused before the expiry is looked at, so the row that is both older and
// expired expects older. The accepted version itself passes again, and a release whose expiry
// equals the current second already counts as expired.
TEST(ReleasePolicy, RefusesAnOlderOrExpiredReleaseOnly) {
  const sys_seconds now = sys_days{2027y / March / 1};
  const struct {
    const char* name;
    std::uint64_t version;
    sys_seconds expires;
    // Without a value no release was accepted before, so there is nothing to compare with and even
    // version 0 passes.
    std::optional<std::uint64_t> accepted;
    std::optional<ReleaseRefusal> refusal;
  } rows[] = {
      {"first release", 1, now + 1s, std::nullopt, std::nullopt},
      {"version 0 first", 0, now + 1s, std::nullopt, std::nullopt},
      {"newer", 8, now + 24h, 7, std::nullopt},
      {"the same again", 7, now + 24h, 7, std::nullopt},
      {"one older", 6, now + 24h, 7, ReleaseRefusal::older},
      {"older and expired", 6, now - 24h, 7, ReleaseRefusal::older},
      {"expired this second", 8, now, 7, ReleaseRefusal::expired},
      {"expired long ago", 8, now - 24h * 400, std::nullopt, ReleaseRefusal::expired},
  };
  for (const auto& row : rows) {
    ReleaseRecord record;
    record.release = {.version = row.version, .expires = row.expires};
    EXPECT_EQ(release_refusal(record, row.accepted, system_clock::time_point(now)), row.refusal) << row.name;
  }
}

// Parts compare as numbers, so 1.10.0 is later than 1.9.9 although "1" sorts before "9" as text. A
// part that is absent counts as 0, which makes 1.1 and 1.1.0 equal. Text that is not dotted
// numbers, on either side, gives false, so it can't announce an update.
TEST(ReleasePolicy, ComparesDottedVersionsByTheirNumbers) {
  const struct {
    const char* candidate;
    const char* own;
    bool later;
  } rows[] = {
      {"1.1.2", "1.1.1", true},  {"1.10.0", "1.9.9", true}, {"2", "1.99.99", true},  {"1.1.1.1", "1.1.1", true},
      {"1.1.1", "1.1.1", false}, {"1.1.1", "1.1.2", false}, {"1.1.0", "1.1", false}, {"1.1", "1.1.0", false},
      {"1.9", "1.10", false},    {"", "1.1.1", false},      {"1.2.x", "1.1", false}, {"1..2", "1.1", false},
      {"1.2.", "1.1", false},    {"-1.2", "1.1", false},    {"1.2", "", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(version_later(row.candidate, row.own), row.later) << row.candidate << " vs " << row.own;
  }
}

TEST(ReleasePolicy, FindsSignedFilesAndAddonsByTheirExactNames) {
  ReleaseRecord record;
  record.client_files = {{.path = "Emberfall.exe", .size = 1, .sha256 = "a"},
                         {.path = "Data/x", .size = 2, .sha256 = "b"}};
  record.addons = {{.name = "Cinderpass", .folder = "Cinderpass", .url = "u", .sha256 = "c"}};
  const VerifiedRelease release(std::move(record));
  // The assertion ends the test on null, before the next line dereferences the pointer.
  ASSERT_NE(release.client_file("Data/x"), nullptr);
  EXPECT_EQ(release.client_file("Data/x")->size, 2u);
  EXPECT_EQ(release.client_file("data/x"), nullptr);
  EXPECT_EQ(release.client_file("./Data/x"), nullptr);
  EXPECT_EQ(release.client_file("Data\\x"), nullptr);
  ASSERT_NE(release.addon("Cinderpass"), nullptr);
  EXPECT_EQ(release.addon("cinderpass"), nullptr);
}

// The version is 2^64 - 1, which a double can't hold exactly, so the round trip fails if the
// number passes through floating point. A repeated member and text after the closing brace count
// as damage too.
TEST(AcceptedRelease, ReadsBackWhatItWritesAndNothingDamaged) {
  const AcceptedRelease release{.version = 18446744073709551615u, .game_sha256 = std::string(64, 'e')};
  EXPECT_EQ(parse_accepted_release(accepted_release_text(release)), release);
  for (const char* damaged :
       {"", "{}", "[]", R"({"version": -1, "game_sha256": ""})", R"({"version": 1.5, "game_sha256": ""})",
        R"({"version": 3})", R"({"version": 3, "game_sha256": 7})",
        R"({"version": 3, "version": 9, "game_sha256": ""})", R"({"version": 3, "game_sha256": ""} x)"}) {
    EXPECT_FALSE(parse_accepted_release(damaged).has_value()) << damaged;
  }
}

}  // namespace
}  // namespace launcher
