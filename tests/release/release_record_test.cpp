// The release record read from a manifest's bytes, and the RFC 3339 times
// it carries.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/release/release_record.h"
#include "launcher/release/rfc3339_time.h"

namespace launcher {
namespace {

using namespace std::chrono;

// Both digests have the accepted shape, 64 lowercase hex digits. They differ so that a digest read
// from the wrong member shows up.
const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds a new document on each call, so a test can change its own copy. The raw string is closed
// and reopened around the digests to splice them in. The motd and note members are unknown to the
// record and must not get in the way of reading it.
Json genuine_manifest() {
  return Json::parse(R"({
    "motd": "kept for the page",
    "release": {"version": 12, "expires": "2027-03-01T12:00:00Z"},
    "launcher_version": "1.2.0",
    "launcher_url": "https://cdn.example/Emberfall-Setup.exe",
    "launcher_sha256": ")" +
                     kDigestA + R"(",
    "client": {
      "base_url": "https://cdn.example/client/",
      "files": [
        {"path": "Emberfall.exe", "size": 1024, "sha256": ")" +
                     kDigestB + R"("},
        {"path": "Data/common.pak", "size": 0, "sha256": ")" +
                     kDigestA + R"(",
         "blocks": {"url": "https://cdn.example/blocks/common.pak.blocks", "size": 96, "sha256": ")" +
                     kDigestB + R"("}}
      ],
      "archive": {"url": "https://cdn.example/archive/Emberfall-client.zip", "size": 18446744073709551615,
                  "sha256": ")" +
                     kDigestB + R"("}
    },
    "addons": [
      {"name": "Cinderpass", "version": "2.1", "folder": "Cinderpass", "url": "https://cdn.example/addons/Cinderpass.zip",
       "sha256": ")" +
                     kDigestA + R"(", "note": "unknown members are left alone"}
    ]
  })");
}

TEST(ReleaseRecord, ReadsEveryMemberOfAGenuineRelease) {
  // Indented here and compact in the other tests, so whitespace between members must not matter to
  // the reader.
  const auto record = read_release_record(genuine_manifest().dump(2));
  ASSERT_TRUE(record.has_value()) << describe(record.error());
  EXPECT_EQ(record->release.version, 12u);
  EXPECT_EQ(record->release.expires, sys_days{2027y / March / 1} + 12h);
  ASSERT_TRUE(record->launcher.has_value());
  EXPECT_EQ(record->launcher->version, "1.2.0");
  EXPECT_EQ(record->launcher->url, "https://cdn.example/Emberfall-Setup.exe");
  EXPECT_EQ(record->launcher->sha256, kDigestA);
  EXPECT_EQ(record->client_base_url, "https://cdn.example/client/");
  // The counts are asserted before the elements are indexed, since indexing past the end of a
  // vector is undefined.
  ASSERT_EQ(record->client_files.size(), 2u);
  EXPECT_EQ(record->client_files[0].path, "Emberfall.exe");
  EXPECT_EQ(record->client_files[0].size, 1024u);
  EXPECT_EQ(record->client_files[0].sha256, kDigestB);
  // The first file has no block map and the second has one, which shows that the member is
  // optional for each file separately.
  EXPECT_FALSE(record->client_files[0].blocks.has_value());
  ASSERT_TRUE(record->client_files[1].blocks.has_value());
  EXPECT_EQ(record->client_files[1].blocks->url, "https://cdn.example/blocks/common.pak.blocks");
  EXPECT_EQ(record->client_files[1].blocks->size, 96u);
  ASSERT_TRUE(record->client_archive.has_value());
  // This is 2^64 - 1. Read through a double it would round up to 2^64 and no longer fit, so the
  // size has to be parsed as an unsigned integer.
  EXPECT_EQ(record->client_archive->size, 18446744073709551615u);
  EXPECT_EQ(record->client_archive->sha256, kDigestB);
  ASSERT_EQ(record->addons.size(), 1u);
  EXPECT_EQ(record->addons[0].name, "Cinderpass");
  EXPECT_EQ(record->addons[0].version, "2.1");
  EXPECT_EQ(record->addons[0].folder, "Cinderpass");
  EXPECT_EQ(record->addons[0].url, "https://cdn.example/addons/Cinderpass.zip");
  EXPECT_EQ(record->addons[0].sha256, kDigestA);
}

TEST(ReleaseRecord, LeavesOutWhatAReleaseMayLack) {
  Json manifest = genuine_manifest();
  // The launcher members leave together because they are required as a group: with one of them
  // gone and the others left, the reader reports the absent one as missing.
  for (const char* name : {"launcher_version", "launcher_url", "launcher_sha256", "addons"}) manifest.erase(name);
  manifest["client"].erase("archive");
  // An empty file list is valid, whereas a manifest without the client object is refused.
  manifest["client"]["files"] = Json::array();
  const auto record = read_release_record(manifest.dump());
  ASSERT_TRUE(record.has_value()) << describe(record.error());
  EXPECT_FALSE(record->launcher.has_value());
  EXPECT_FALSE(record->client_archive.has_value());
  EXPECT_TRUE(record->client_files.empty());
  EXPECT_TRUE(record->addons.empty());
}

// Each row damages one place in an otherwise genuine manifest and expects both the kind of fault
// and the path to it, so a refusal for some other reason doesn't pass.
TEST(ReleaseRecord, RefusesEveryDamageWithWhereItIs) {
  struct Row {
    const char* name;
    std::function<void(Json&)> damage;
    ReleaseRecordFault fault;
    // Members are joined with dots and list positions count from 0, as in
    // client.files[1].blocks.url for the second file.
    std::string member;
  };
  using F = ReleaseRecordFault;
  // The reader tells an absent member (missing) from one of another JSON type (wrong_type) and
  // from the right type with unusable content (bad_value). Numbers must be unsigned integers, so
  // -1, 1.5 and 1.8446744073709552e19, which is 2^64 written as a floating-point number, are all
  // wrong_type. For a value given twice, the path names the second occurrence: the copied add-on
  // is reported at addons[1].folder.
  const std::vector<Row> rows = {
      {"no release", [](Json& m) { m.erase("release"); }, F::missing, "release"},
      {"release not an object", [](Json& m) { m["release"] = 12; }, F::wrong_type, "release"},
      {"no version", [](Json& m) { m["release"].erase("version"); }, F::missing, "release.version"},
      {"negative version", [](Json& m) { m["release"]["version"] = -1; }, F::wrong_type, "release.version"},
      {"fractional version", [](Json& m) { m["release"]["version"] = 1.5; }, F::wrong_type, "release.version"},
      {"version as text", [](Json& m) { m["release"]["version"] = "12"; }, F::wrong_type, "release.version"},
      {"no expiry", [](Json& m) { m["release"].erase("expires"); }, F::missing, "release.expires"},
      {"expiry as a number", [](Json& m) { m["release"]["expires"] = 1800000000; }, F::wrong_type, "release.expires"},
      {"expiry without a zone", [](Json& m) { m["release"]["expires"] = "2027-03-01T12:00:00"; }, F::bad_value,
       "release.expires"},
      {"launcher version alone", [](Json& m) { m.erase("launcher_url"); }, F::missing, "launcher_url"},
      {"launcher digest missing", [](Json& m) { m.erase("launcher_sha256"); }, F::missing, "launcher_sha256"},
      {"launcher version not dotted numbers", [](Json& m) { m["launcher_version"] = "1.2.0-beta"; }, F::bad_value,
       "launcher_version"},
      {"launcher version with an empty part", [](Json& m) { m["launcher_version"] = "1..2"; }, F::bad_value,
       "launcher_version"},
      {"launcher digest in capitals", [](Json& m) { m["launcher_sha256"] = std::string(64, 'A'); }, F::bad_value,
       "launcher_sha256"},
      {"no client", [](Json& m) { m.erase("client"); }, F::missing, "client"},
      {"client files an object", [](Json& m) { m["client"]["files"] = Json::object(); }, F::wrong_type, "client.files"},
      {"empty base URL", [](Json& m) { m["client"]["base_url"] = ""; }, F::bad_value, "client.base_url"},
      {"file not an object", [](Json& m) { m["client"]["files"][1] = "Data/common.pak"; }, F::wrong_type,
       "client.files[1]"},
      {"file without a digest", [](Json& m) { m["client"]["files"][1].erase("sha256"); }, F::missing,
       "client.files[1].sha256"},
      {"short digest", [](Json& m) { m["client"]["files"][0]["sha256"] = kDigestA.substr(1); }, F::bad_value,
       "client.files[0].sha256"},
      {"digest with a non-hex letter", [](Json& m) { m["client"]["files"][0]["sha256"] = "g" + kDigestA.substr(1); },
       F::bad_value, "client.files[0].sha256"},
      {"negative size", [](Json& m) { m["client"]["files"][0]["size"] = -5; }, F::wrong_type, "client.files[0].size"},
      {"size past 64 bits", [](Json& m) { m["client"]["files"][0]["size"] = 1.8446744073709552e19; }, F::wrong_type,
       "client.files[0].size"},
      {"empty path", [](Json& m) { m["client"]["files"][0]["path"] = ""; }, F::bad_value, "client.files[0].path"},
      {"path given twice", [](Json& m) { m["client"]["files"][1]["path"] = "Emberfall.exe"; }, F::bad_value,
       "client.files[1].path"},
      {"blocks without a URL", [](Json& m) { m["client"]["files"][1]["blocks"].erase("url"); }, F::missing,
       "client.files[1].blocks.url"},
      {"blocks a list", [](Json& m) { m["client"]["files"][1]["blocks"] = Json::array(); }, F::wrong_type,
       "client.files[1].blocks"},
      {"archive without a size", [](Json& m) { m["client"]["archive"].erase("size"); }, F::missing,
       "client.archive.size"},
      {"archive a URL only", [](Json& m) { m["client"]["archive"] = "https://cdn.example/a.zip"; }, F::wrong_type,
       "client.archive"},
      {"add-ons an object", [](Json& m) { m["addons"] = Json::object(); }, F::wrong_type, "addons"},
      {"add-on without a digest", [](Json& m) { m["addons"][0].erase("sha256"); }, F::missing, "addons[0].sha256"},
      {"add-on version a number", [](Json& m) { m["addons"][0]["version"] = 2; }, F::wrong_type, "addons[0].version"},
      {"add-on folder given twice", [](Json& m) { m["addons"].push_back(m["addons"][0]); }, F::bad_value,
       "addons[1].folder"},
      {"not an object",
       [](Json& m) {
         // The document itself has the wrong type here, so there is no member to name and the
         // expected path is empty.
         m = Json::array({1, 2});
       },
       F::wrong_type, ""},
  };
  for (const auto& row : rows) {
    // A new copy for each row keeps the damages from adding up.
    Json manifest = genuine_manifest();
    row.damage(manifest);
    const auto record = read_release_record(manifest.dump());
    // Asserted because error() may be read only when there is no value. The first row that is
    // wrongly accepted therefore ends the whole test.
    ASSERT_FALSE(record.has_value()) << row.name;
    EXPECT_EQ(record.error().fault, row.fault) << row.name << ": " << describe(record.error());
    EXPECT_EQ(record.error().member, row.member) << row.name;
  }
}

// Two readers must not be able to take different releases from the same bytes, so the input has to
// be exactly one JSON document, with no member repeated and nothing before or after it.
TEST(ReleaseRecord, RefusesTextThatReadersCouldReadTwoWays) {
  // The text begins with "{". Dropping that character with substr(1) lets the first row put its
  // own opening brace and release member in front, which gives one object with two releases: a
  // reader that keeps the first sees version 1, one that keeps the last sees version 12.
  const std::string text = genuine_manifest().dump();
  const struct {
    const char* name;
    std::string text;
    // The row of 100000 nested lists is balanced, so it is refused for its depth alone. A
    // recursive parser without a limit could run out of stack on it.
    ReleaseRecordFault fault;
  } rows[] = {
      {"a second release member", "{\"release\":{\"version\":1,\"expires\":\"2027-01-01T00:00:00Z\"}," + text.substr(1),
       ReleaseRecordFault::repeated},
      {"trailing garbage", text + "x", ReleaseRecordFault::not_json},
      {"byte-order mark", "\xEF\xBB\xBF" + text, ReleaseRecordFault::not_json},
      {"cut short", text.substr(0, text.size() / 2), ReleaseRecordFault::not_json},
      {"empty", "", ReleaseRecordFault::not_json},
      {"nested past any sense", std::string(100000, '[') + std::string(100000, ']'), ReleaseRecordFault::not_json},
  };
  for (const auto& row : rows) {
    const auto record = read_release_record(row.text);
    ASSERT_FALSE(record.has_value()) << row.name;
    EXPECT_EQ(record.error().fault, row.fault) << row.name << ": " << describe(record.error());
  }
}

// The whole text must match: a trailing space, a one-digit month or a sign in place of a year
// digit is refused. Day numbers are checked against the calendar, so February 29 is read in 2024
// and refused in 2023. Second 60 is refused as well, and so is hour 24.
TEST(Rfc3339Time, ReadsTheFormsOfTheStandardOnly) {
  // Rows with an offset name this same moment: 15:00 at +03:00 is 15 - 3 = 12:00 UTC, and 08:30 at
  // -03:30 is 08:30 + 03:30 = 12:00 UTC. Fractions of a second are cut off and not rounded, so
  // .999 still gives 12:00:00.
  const sys_seconds noon = sys_days{2027y / March / 1} + 12h;
  const struct {
    const char* text;
    std::optional<sys_seconds> moment;
  } rows[] = {
      {"2027-03-01T12:00:00Z", noon},          {"2027-03-01t12:00:00z", noon},
      {"2027-03-01T12:00:00.999Z", noon},      {"2027-03-01T15:00:00+03:00", noon},
      {"2027-03-01T08:30:00-03:30", noon},     {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
      {"1970-01-01T00:00:00Z", sys_seconds{}}, {"2023-02-29T00:00:00Z", std::nullopt},
      {"2027-13-01T00:00:00Z", std::nullopt},  {"2027-03-01T24:00:00Z", std::nullopt},
      {"2027-03-01T12:60:00Z", std::nullopt},  {"2027-03-01T12:00:60Z", std::nullopt},
      {"2027-03-01T12:00:00", std::nullopt},   {"2027-03-01 12:00:00Z", std::nullopt},
      {"2027-03-01T12:00:00.Z", std::nullopt}, {"2027-03-01T12:00:00+0300", std::nullopt},
      {"2027-03-01T12:00:00Z ", std::nullopt}, {"2027-3-01T12:00:00Z", std::nullopt},
      {"+027-03-01T12:00:00Z", std::nullopt},  {"", std::nullopt},
  };
  // Optionals are compared, which keeps the 1970 row, a present value of zero, apart from a
  // refused text.
  for (const auto& row : rows) EXPECT_EQ(parse_rfc3339_time(row.text), row.moment) << row.text;
}

}  // namespace
}  // namespace launcher
