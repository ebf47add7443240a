/*
 * Checks how the GTK host sorts addresses: opener_accepts() picks those that go to the browser,
 * and is_app_uri() recognises the launcher's own pages. Both are tried with plain strings,
 * including near misses that differ from an accepted address by a character or two.
 */
#include "launcher/hosts/gtk/link_scope.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/hosts/gtk/app_scheme.h"

namespace {

struct LinkCase {
  std::string url;
  bool opens_in_browser;
};

TEST(LinkScope, OnlyWebMailAndPhoneAddressesGoToTheBrowser) {
  const LinkCase cases[] = {
      {"https://emberfall.ru/news#12", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:support@emberfall.ru", true},
      {"tel:88005553535", true},
      {"https://xn--e1afmkfd.xn--p1ai/", true},
      {"https:///path", false},  // no word character after the slashes
      {"https://a", false},      // nothing after the first word character
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"app://launcher/index.html", false},
      {"ftp://files.emberfall.ru/x", false},
      {" https://emberfall.ru/", false},  // must start with the scheme
      {"HTTPS://emberfall.ru/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::gtk::opener_accepts(c.url), c.opens_in_browser) << c.url;
  }
}

TEST(AppScheme, OnlyTheLauncherOriginIsOurs) {
  EXPECT_TRUE(launcher::gtk::is_app_uri("app://launcher/index.html"));
  EXPECT_TRUE(launcher::gtk::is_app_uri("app://launcher/assets/bg.jpg"));
  // The slash after the host is part of the match, so the bare origin is refused.
  EXPECT_FALSE(launcher::gtk::is_app_uri("app://launcher"));
  // Here "launcher" is merely the beginning of a longer host name. In the next address it is the
  // user name, and the host is "evil".
  EXPECT_FALSE(launcher::gtk::is_app_uri("app://launcher.evil/index.html"));
  EXPECT_FALSE(launcher::gtk::is_app_uri("app://launcher@evil/index.html"));
  EXPECT_FALSE(launcher::gtk::is_app_uri("https://launcher/index.html"));
}

}  // namespace
