// The key list of the build setting and the manifest's detached signature.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/release/manifest_signature.h"
#include "launcher/release/release_keys.h"
#include "tests/support/release_signer.h"

namespace launcher {
namespace {

using test::base64_text;
using test::ReleaseSigner;

TEST(ReleaseKeys, ReadsEveryListAndRefusesEveryMalformedEntry) {
  const ReleaseSigner first;
  const ReleaseSigner second;
  const std::string a = first.public_key();
  const std::string b = second.public_key();
  struct Row {
    std::string list;
    std::size_t keys;  // how many; npos: refused
  };
  // Keys are separated by ";" or ",", and blanks around a key are dropped, but a blank alone does
  // not separate two keys. A list of nothing but blanks holds no keys, while an empty entry next
  // to a separator spoils the whole list. A key is 32 bytes, 44 characters in base64, so 31, 33
  // and 64 bytes are refused, as are the 43 characters that lack the padding.
  const std::vector<Row> rows = {
      {"", 0},
      {"  ", 0},
      {a, 1},
      {a + ";" + b, 2},
      {" " + a + " , " + b + " ", 2},
      {a + ";", std::string::npos},
      {a + ";;" + b, std::string::npos},
      {a + " " + b, std::string::npos},
      {base64_text(std::string(31, 'k')), std::string::npos},
      {base64_text(std::string(33, 'k')), std::string::npos},
      {base64_text(std::string(64, 'k')), std::string::npos},
      {a.substr(0, 43), std::string::npos},
      {"not a key at all", std::string::npos},
  };
  for (const auto& row : rows) {
    const auto keys = parse_release_keys(row.list);
    if (row.keys == std::string::npos) {
      EXPECT_FALSE(keys.has_value()) << row.list;
    } else {
      // ASSERT and not EXPECT, because the next line reads the value.
      ASSERT_TRUE(keys.has_value()) << row.list << ": " << keys.error();
      EXPECT_EQ(keys->size(), row.keys) << row.list;
    }
  }
  const auto both = parse_release_keys(a + "," + b);
  ASSERT_TRUE(both.has_value());
  // Encoding the second key again must give `b`: the order of the list is kept and the bytes are
  // decoded intact.
  EXPECT_EQ(base64_text((*both)[1]), b);
}

TEST(ManifestSignature, AcceptsOnlyASignatureOfTheExactBytesByAListedKey) {
  const ReleaseSigner listed;
  // Signs correctly but is left out of `keys`, so its signature is well-formed and still matches
  // nothing.
  const ReleaseSigner retired_or_foreign;
  const ReleaseSigner also_listed;
  const std::string manifest = R"({"release": {"version": 3}})";
  const auto keys = parse_release_keys(listed.public_key() + ";" + also_listed.public_key());
  ASSERT_TRUE(keys.has_value());
  const std::string good = listed.sign(manifest);

  struct Row {
    const char* name;
    std::string manifest;
    std::string signature;
    std::optional<SignatureFault> fault;  // nothing: accepted
  };
  // The two faults are kept apart: `malformed` is for text that cannot be a signature,
  // `no_key_matches` for a proper one that fits no listed key or other bytes. Blanks and line
  // breaks may follow the signature but not precede it. The 84 characters are valid base64 for 63
  // bytes, and 64 times "x" for 48, so both have to be refused for their length, not their
  // alphabet.
  const std::vector<Row> rows = {
      {"genuine", manifest, good, std::nullopt},
      {"line break after it", manifest, good + "\n", std::nullopt},
      {"CRLF and blanks after it", manifest, good + " \r\n", std::nullopt},
      {"by the second listed key", manifest, also_listed.sign(manifest), std::nullopt},
      {"by an unknown key", manifest, retired_or_foreign.sign(manifest), SignatureFault::no_key_matches},
      {"one byte of the manifest changed", R"({"release": {"version": 4}})", good, SignatureFault::no_key_matches},
      {"a line break added to the manifest", manifest + "\n", good, SignatureFault::no_key_matches},
      {"truncated", manifest, good.substr(0, 60), SignatureFault::malformed},
      {"truncated to whole groups", manifest, good.substr(0, 84), SignatureFault::malformed},
      {"empty", manifest, "", SignatureFault::malformed},
      {"blank before it", manifest, " " + good, SignatureFault::malformed},
      {"two signatures", manifest, good + "\n" + good + "\n", SignatureFault::malformed},
      {"an HTML page", manifest, "<html><body>404</body></html>", SignatureFault::malformed},
      {"raw bytes instead of base64", manifest, std::string(64, 'x'), SignatureFault::malformed},
  };
  for (const auto& row : rows) {
    const auto verified = verify_manifest_signature(*keys, row.manifest, row.signature);
    if (!row.fault) {
      EXPECT_TRUE(verified.has_value()) << row.name;
    } else {
      // Stops the test if a bad signature is accepted, since there would be no error() to read on
      // the next line.
      ASSERT_FALSE(verified.has_value()) << row.name;
      EXPECT_EQ(verified.error(), *row.fault) << row.name;
    }
  }
  // With an empty key list even the genuine signature is refused, so a missing list cannot turn
  // the check off.
  EXPECT_FALSE(verify_manifest_signature({}, manifest, good).has_value()) << "no key accepts nothing";
}

}  // namespace
}  // namespace launcher
