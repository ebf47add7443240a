// The client gates against a held signed release, called directly: a block
// map the page names must be the signed one, and a download carries the
// signed map (or none), whatever the page sent.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/host.h"
#include "launcher/app/runtime.h"
#include "launcher/commands/release_gate.h"
#include "launcher/release/release_policy.h"

namespace launcher {
namespace {

constexpr const char* kBaseUrl = "https://cdn.example/client/";
constexpr const char* kBig = "Data/common.mpq";
constexpr const char* kSmall = "Emberfall.exe";
const std::string kBigSha256(64, 'b');
const std::string kSmallSha256(64, 'e');
const BlockMapRef kSignedMap{
    .url = std::string(kBaseUrl) + kBig + ".blockmap", .size = 28'736, .sha256 = std::string(64, 'm')};

// A release whose big file has a block map and whose small one has none.
std::shared_ptr<const VerifiedRelease> signed_release() {
  ReleaseRecord record;
  record.client_base_url = kBaseUrl;
  record.client_files = {
      {.path = kBig,
       .size = 16 << 20,
       .sha256 = kBigSha256,
       .blocks = ReleaseBlob{.url = kSignedMap.url, .size = kSignedMap.size, .sha256 = kSignedMap.sha256}},
      {.path = kSmall, .size = 512, .sha256 = kSmallSha256, .blocks = std::nullopt},
  };
  return std::make_shared<const VerifiedRelease>(std::move(record));
}

// The refusal's text, or "" when the gate let the call through.
std::string refusal(const Result<>& gated) { return gated ? std::string() : gated.error(); }

BlockMapRef changed(void (*change)(BlockMapRef&)) {
  BlockMapRef map = kSignedMap;
  change(map);
  return map;
}

struct ReleaseGate : testing::Test {
  Host host;
  Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  Config keyed{.release_keys = {std::string(32, 'k')}};
  Config unkeyed;
  Context ctx{.runtime = runtime, .host = host, .config = keyed};
  Context developer_ctx{.runtime = runtime, .host = host, .config = unkeyed};

  void SetUp() override { hold_release(signed_release()); }
  void TearDown() override { hold_release(nullptr); }

  static const ReleaseFile& listed(const char* path) { return *held_release()->client_file(path); }
};

// One client file as the page names it: which file, the map it names, and
// whether the gates take it.
struct MapRow {
  const char* name;
  const char* path;
  std::optional<BlockMapRef> given;
  bool taken;
};

const std::vector<MapRow>& map_rows() {
  static const std::vector<MapRow> rows = {
      {"the signed map", kBig, kSignedMap, true},
      {"no map, as pages named before", kBig, std::nullopt, true},
      {"no map for a file without one", kSmall, std::nullopt, true},
      {"another URL", kBig, changed([](BlockMapRef& m) { m.url = "https://evil.example/common.mpq.blockmap"; }), false},
      {"another size", kBig, changed([](BlockMapRef& m) { m.size += 1; }), false},
      {"another digest", kBig, changed([](BlockMapRef& m) { m.sha256 = std::string(64, 'f'); }), false},
      {"a map for a file the release gives none", kSmall, kSignedMap, false},
  };
  return rows;
}

TEST_F(ReleaseGate, ACheckTakesOnlyTheSignedBlockMap) {
  for (const MapRow& row : map_rows()) {
    SCOPED_TRACE(row.name);
    const ReleaseFile& file = listed(row.path);
    const std::vector<ClientFileInfo> files = {
        {.path = file.path, .sha256 = file.sha256, .size = file.size, .blocks = row.given}};
    const auto gated = gate_client_check(ctx, files, kBaseUrl);
    if (row.taken) {
      EXPECT_TRUE(gated) << gated.error();
    } else {
      EXPECT_EQ(refusal(gated), std::string("Нет в подписанном манифесте: ") + row.path);
    }
    // A developer build goes by the page, as before releases were signed.
    EXPECT_TRUE(gate_client_check(developer_ctx, files, kBaseUrl));
  }
}

TEST_F(ReleaseGate, ADownloadCarriesTheSignedBlockMapWhateverThePageSent) {
  for (const MapRow& row : map_rows()) {
    SCOPED_TRACE(row.name);
    const ReleaseFile& file = listed(row.path);
    const FileToDownload given{
        .path = file.path, .url = kBaseUrl + file.path, .size = file.size, .sha256 = std::nullopt, .blocks = row.given};
    std::vector<FileToDownload> files = {given};
    const auto gated = gate_client_download(ctx, files);
    if (row.taken) {
      ASSERT_TRUE(gated) << gated.error();
      const std::optional<BlockMapRef> signed_map =
          file.blocks ? std::optional<BlockMapRef>(kSignedMap) : std::optional<BlockMapRef>();
      EXPECT_EQ(files[0].blocks, signed_map);
      EXPECT_EQ(files[0].sha256, file.sha256);
    } else {
      EXPECT_EQ(refusal(gated), std::string("Нет в подписанном манифесте: ") + row.path);
    }
    std::vector<FileToDownload> unchanged = {given};
    EXPECT_TRUE(gate_client_download(developer_ctx, unchanged));
    EXPECT_EQ(unchanged[0].blocks, row.given);
  }
}

}  // namespace
}  // namespace launcher
