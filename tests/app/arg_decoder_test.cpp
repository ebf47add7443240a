/*
 * Checks how decode_args turns a Json value into typed records and how it words a refusal. The
 * tests on the sample record parse literal text through one helper, then look at either the
 * decoded fields or the error. Refusals run as a parameterized table whose rows pair bad arguments
 * with the top-level member the error must name. NoArgs is tried separately, on an object, a null
 * and an array.
 */
#include "launcher/app/arg_decoder.h"

#include <gtest/gtest.h>

#include "launcher/app/strict_json.h"
#include "launcher/commands/wire_records.h"

namespace launcher {
namespace {

struct SampleArgs {
  std::string name;
  std::optional<bool> flag;
  std::optional<std::uint64_t> limit;
  std::vector<ClientFileInfo> files;
  std::vector<AddonInfo> addons;

  static constexpr auto members = std::tuple{
      member("name", &SampleArgs::name),   member("flag", &SampleArgs::flag),     member("limit", &SampleArgs::limit),
      member("files", &SampleArgs::files), member("addons", &SampleArgs::addons),
  };
};

// Fixes the command name that refusals must quote. Json::parse throws on malformed text, so a
// literal passed here must be valid JSON; only its shape may be wrong.
Result<SampleArgs> decode(std::string_view text) { return decode_args<SampleArgs>("sample", Json::parse(text)); }

struct RefusalCase {
  const char* args;
  const char* key;  // the refusal must name this key
};

class ArgRefusal : public testing::TestWithParam<RefusalCase> {};

// ASSERT_FALSE ends the test before error() could be read from a successful result. The backticks
// are part of the search, so the bare word elsewhere in the message doesn't count as naming the
// key.
TEST_P(ArgRefusal, NamesCommandAndKey) {
  auto decoded = decode(GetParam().args);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().find("`sample`"), std::string::npos) << decoded.error();
  EXPECT_NE(decoded.error().find(std::string("`") + GetParam().key + "`"), std::string::npos) << decoded.error();
}

// The limit rows surround what a uint64 can hold: -1 is below it and 18446744073709551616, or
// 2^64, is one too many, while 1.0 and 1e3 are whole values refused for their floating-point form.
// A fault inside a list element, such as an addon array of three entries instead of four, must
// still name the outer list.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgRefusal,
    testing::Values(RefusalCase{R"({"files": [], "addons": []})", "name"},                // required text missing
                    RefusalCase{R"({"name": null, "files": [], "addons": []})", "name"},  // required text null
                    RefusalCase{R"({"name": 5, "files": [], "addons": []})", "name"},     // number for text
                    RefusalCase{R"({"name": "a", "flag": "true", "files": [], "addons": []})", "flag"},
                    RefusalCase{R"({"name": "a", "limit": -1, "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "limit": 1.5, "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "limit": 1.0, "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "limit": 1e3, "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "limit": 18446744073709551616, "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "limit": "5", "files": [], "addons": []})", "limit"},
                    RefusalCase{R"({"name": "a", "addons": []})", "files"},
                    RefusalCase{R"({"name": "a", "files": {}, "addons": []})", "files"},
                    RefusalCase{R"({"name": "a", "files": [{"path": "a", "size": 1}], "addons": []})", "files"},
                    RefusalCase{R"({"name": "a", "files": [{"path": "a", "sha256": "x", "size": -4}], "addons": []})",
                                "files"},
                    RefusalCase{R"({"name": "a", "files": [], "addons": [["n", "v", "f"]]})", "addons"},
                    RefusalCase{R"({"name": "a", "files": [], "addons": [["n", "v", "f", 4]]})", "addons"},
                    RefusalCase{R"({"name": "a", "files": [], "addons": [{"name": "n"}]})", "addons"}));

// Unknown members are passed over at both levels, `extra` at the top and `note` inside a file. An
// addon may be an object or an array ordered name, version, folder, url, which is why "G" and "v"
// land in folder and url.
TEST(ArgDecoder, AcceptsEveryTypeAndIgnoresUnknownMembers) {
  auto decoded = decode(R"({
    "name": "Эмберфолл", "flag": false, "limit": 18446744073709551615, "extra": [1, 2],
    "files": [{"path": "Data\\a.mpq", "sha256": "AB", "size": 0, "note": "ignored"}],
    "addons": [{"name": "A", "version": "1", "folder": "F", "url": "u"}, ["B", "2", "G", "v"]]
  })");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->name, "Эмберфолл");
  // An empty optional doesn't equal false, so this also shows that the flag was given.
  EXPECT_EQ(decoded->flag, false);
  EXPECT_EQ(decoded->limit, 18446744073709551615ull);
  ASSERT_EQ(decoded->files.size(), 1u);
  EXPECT_EQ(decoded->files[0].path, "Data\\a.mpq");
  EXPECT_EQ(decoded->files[0].sha256, "AB");
  ASSERT_EQ(decoded->addons.size(), 2u);
  EXPECT_EQ(decoded->addons[1].folder, "G");
  EXPECT_EQ(decoded->addons[1].url, "v");
}

TEST(ArgDecoder, MissingOrNullOptionalsAreNotGiven) {
  auto decoded = decode(R"({"name": "a", "flag": null, "files": [], "addons": []})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_FALSE(decoded->flag.has_value());
  EXPECT_FALSE(decoded->limit.has_value());
}

// A default Json is null and passes as no arguments; an array is refused even for a command that
// takes none.
TEST(ArgDecoder, NoArgsTakesAnythingObjectLike) {
  EXPECT_TRUE(decode_args<NoArgs>("get_news", Json::parse(R"({"whatever": 1})")).has_value());
  EXPECT_TRUE(decode_args<NoArgs>("get_news", Json()).has_value());
  EXPECT_FALSE(decode_args<NoArgs>("get_news", Json::parse("[1]")).has_value());
}

}  // namespace
}  // namespace launcher
