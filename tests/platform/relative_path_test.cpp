// The one rule for names from outside, in its three uses.

#include "launcher/platform/relative_path.h"

#include <gtest/gtest.h>

namespace launcher::platform {
namespace {

using Unsafe = RelativePathRule::Unsafe;
using Components = std::optional<std::vector<std::string>>;

// Puts each name to three rules: one refuses unsafe names, one drops their unsafe parts, one takes
// a single name only. Dropping leaves ".." out without resolving it: "a\..\..\b" gives a and b for
// the archive, where resolving would lose the a, and is refused for the manifest.
TEST(RelativePath, EachUseKeepsItsOwnAnswer) {
  constexpr RelativePathRule kManifest{.unsafe = Unsafe::refuse};
  constexpr RelativePathRule kArchive{.unsafe = Unsafe::drop};
  constexpr RelativePathRule kFolderName{.single_name = true};
  struct Case {
    std::string_view name;
    // nullopt is a refusal; an empty list is an accepted name with no components left, as "."
    // gives.
    Components manifest;
    Components archive;
    bool folder_name;
  };
  using V = std::vector<std::string>;
  // The name with a NUL is given its length, 3: built from the literal alone, the view would end
  // at "a".
  const Case cases[] = {
      {"Data\\sub/a.mpq", V{"Data", "sub", "a.mpq"}, V{"Data", "sub", "a.mpq"}, false},
      {"a/./b//c/", V{"a", "b", "c"}, V{"a", "b", "c"}, false},
      {"Ember", V{"Ember"}, V{"Ember"}, true},
      {"../up", std::nullopt, V{"up"}, false},
      {"a\\..\\..\\b", std::nullopt, V{"a", "b"}, false},
      {"..", std::nullopt, V{}, false},
      {".", V{}, V{}, false},
      {"", std::nullopt, V{}, false},
      {"/etc/passwd", std::nullopt, V{"etc", "passwd"}, false},
      {"\\\\srv\\share\\x", std::nullopt, V{"x"}, false},
      {"C:\\x", std::nullopt, V{"x"}, false},
      {"1:x", std::nullopt, V{"1:x"}, false},
      {"a:b", std::nullopt, V{"b"}, false},
      {"ab:c", V{"ab:c"}, V{"ab:c"}, false},
      {std::string_view("a\0b", 3), std::nullopt, V{"a"}, false},
      {"..a", V{"..a"}, V{"..a"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_components(c.name, kManifest), c.manifest) << c.name;
    EXPECT_EQ(is_safe_relative_path(c.name, kManifest), c.manifest.has_value()) << c.name;
    EXPECT_EQ(relative_components(c.name, kArchive), c.archive) << c.name;
    EXPECT_EQ(is_safe_relative_path(c.name, kFolderName), c.folder_name) << c.name;
  }
}

}  // namespace
}  // namespace launcher::platform
