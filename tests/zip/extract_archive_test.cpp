// The extract_archive command through the headless host.

#include <gtest/gtest.h>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(ExtractArchiveCommand, AnnouncesThenAnswers) {
  test::TempDir dir;
  fs::create_directories(dir / "src" / "Data");
  test::write_file(dir / "src" / "Data" / "patch.mpq", test::sample_random(50000, 9));
  test::run_in(dir / "src", "zip -q -r ../client.zip Data");
  test::write_file(dir / "page.zip", "<html>Service Unavailable</html>");

  test::HeadlessProcess host{{.config_home = dir / "config"}};
  auto ok = host.call("extract_archive",
                      {{"archivePath", (dir / "client.zip").string()}, {"destDir", (dir / "game").string()}});
  EXPECT_EQ(ok["answer"], (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(dir / "game" / "Data" / "patch.mpq"), test::sample_random(50000, 9));
  EXPECT_FALSE(fs::exists(dir / "client.zip"));

  auto bad = host.call("extract_archive",
                       {{"archivePath", (dir / "page.zip").string()}, {"destDir", (dir / "game").string()}});
  EXPECT_EQ(bad["answer"], (Json{{"error", "invalid Zip archive: Could not find EOCD"}}));
  EXPECT_TRUE(fs::exists(dir / "page.zip"));

  const auto events = host.events("extract-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"status", "Распаковка..."}}));

  auto refused = host.call("extract_archive", {{"archivePath", 1}});
  EXPECT_TRUE(refused.contains("refused")) << refused;
}

}  // namespace
}  // namespace launcher
