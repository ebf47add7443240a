// Sizes in the back end's texts are written exactly as the page writes them:
// tests/data/size_labels.json is the table both this test and the page's
// downloads test read.

#include "launcher/commands/size_label.h"

#include <gtest/gtest.h>

#include "launcher/app/json.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

TEST(SizeLabel, MatchesThePageTable) {
  const Json table = Json::parse(test::read_file(EMBERFALL_TEST_DATA "/size_labels.json"));
  ASSERT_FALSE(table.empty());
  for (const Json& row : table) {
    EXPECT_EQ(size_label(row["bytes"].get<std::uint64_t>()), row["label"].get<std::string>()) << row["case"];
  }
}

}  // namespace
}  // namespace launcher
