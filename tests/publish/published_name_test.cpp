/*
 * Checks which file names may be published and how URLs turn into files on a static server. A
 * table runs check_published_path over good and bad names, and the next test ties it to site_path:
 * an accepted path is added to a base URL unescaped and must come back as the same path. The rest
 * covers paths that differ only in case, the form of base URLs, and the encoding of a single URL
 * segment. The tests share no state and may run in any order.
 */
#include "launcher/publish/published_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/publish/site_layout.h"

namespace launcher::publish {
namespace {

struct NameCase {
  std::string path;
  bool accepted;
};

TEST(PublishedName, PathsAZipAUrlAndWindowsCarry) {
  // The NUL case gives its length, as a plain literal would end at "a". The control characters are
  // split from the "b" after them, which would otherwise be read as another hex digit.
  // "console.txt" and "com10" only begin like reserved names, and 255 bytes is the longest name
  // taken.
  const std::vector<NameCase> cases = {
      {"Emberfall.exe", true},
      {"Data/ruRU/Шрифт 1.dat", true},
      {"Interface/AddOns/Emberfall Maps/Maps.lua", true},
      {"a+b=c;d,e(f)[g]!@$&'~", true},
      {".hidden", true},
      {"", false},
      {"/Emberfall.exe", false},
      {"Data//common.mpq", false},
      {"Data/./common.mpq", false},
      {"Data/../common.mpq", false},
      {"Data\\common.mpq", false},
      {"C:/Windows", false},
      {"a?b", false},
      {"a#b", false},
      {"100%", false},
      {"a*b", false},
      {"a<b", false},
      {"a|b", false},
      {"a\"b", false},
      {std::string("a\0b", 3), false},
      {"a\x1f"
       "b",
       false},
      {"a\x7f"
       "b",
       false},
      {"name.", false},
      {"name ", false},
      {" name", false},
      {"CON", false},
      {"con.txt", false},
      {"Data/lpt9.log", false},
      {"console.txt", true},
      {"com10", true},
      {"\xff\xfe", false},
      {std::string(256, 'a'), false},
      {std::string(255, 'a'), true},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(check_published_path(c.path).has_value(), c.accepted) << c.path;
  }
}

TEST(PublishedName, EveryAcceptedPathReachesTheServerAsItStands) {
  // The launcher appends the path to the base URL as it stands; the static
  // server must find the same path under the base's folder.
  for (const std::string path : {"Data/ruRU/Шрифт 1.dat", "a+b=c;d,e(f)[g]!@$&'~", "x y/z"}) {
    ASSERT_TRUE(check_published_path(path)) << path;
    const auto site = site_path("https://cdn.example/client%20files/" + path);
    ASSERT_TRUE(site) << path;
    // Only the base has an escape to undo: "client%20files/" plus "x y/z" gives "client files/x
    // y/z".
    EXPECT_EQ(*site, std::filesystem::path("client files") / path);
  }
}

TEST(PublishedName, PathsWindowsTakesForOneFileAreRefused) {
  const std::vector<std::string> distinct = {"Data/a.mpq", "Data/b.mpq", "data2/a.mpq"};
  EXPECT_TRUE(check_distinct_on_windows(distinct));
  const std::vector<std::string> same = {"Data/A.mpq", "Data/b.mpq", "data/a.mpq"};
  const auto refused = check_distinct_on_windows(same);
  ASSERT_FALSE(refused);
  // The two clashing paths are named in their own spelling and in list order, though another path
  // stands between them.
  EXPECT_NE(refused.error().find("\"Data/A.mpq\" and \"data/a.mpq\""), std::string::npos) << refused.error();
}

TEST(SiteLayout, UrlsMapToFilesUnderTheRootAndBaseUrlsAreChecked) {
  EXPECT_EQ(site_path("https://emberfall.example/api/launcher/manifest").value(),
            std::filesystem::path("api/launcher/manifest"));
  EXPECT_EQ(site_path("https://emberfall.example/addons/Emberfall%20Maps.zip").value(),
            std::filesystem::path("addons/Emberfall Maps.zip"));
  EXPECT_FALSE(site_path("https://emberfall.example/"));
  EXPECT_FALSE(site_path("file:///etc/passwd"));

  EXPECT_TRUE(check_base_url("https://cdn.example/client/", "the base URL"));
  // In turn: no slash at the end, a query, a scheme other than HTTP, and no scheme at all.
  for (const char* bad : {"https://cdn.example/client", "https://cdn.example/client/?v=2", "ftp://cdn.example/client/",
                          "cdn.example/client/"}) {
    EXPECT_FALSE(check_base_url(bad, "the base URL")) << bad;
  }
  EXPECT_EQ(url_segment("Emberfall Maps"), "Emberfall%20Maps");
  // Each Cyrillic letter is two bytes in UTF-8, and each byte is escaped: К becomes %D0%9A.
  EXPECT_EQ(url_segment("Карты"), "%D0%9A%D0%B0%D1%80%D1%82%D1%8B");
}

}  // namespace
}  // namespace launcher::publish
