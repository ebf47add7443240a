// open_external through the headless host, where an opened URL becomes an
// {"opened": url} line, and the URL check behind it.

#include <gtest/gtest.h>

#include "launcher/maintenance/url_checks.h"
#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using test::HeadlessProcess;
using test::TempDir;

// Closes the host's input and waits for its exit, so no further call can be made on this host
// afterwards.
std::vector<Json> opened_lines(HeadlessProcess& host) {
  host.close_input();  // everything the host will ever print arrives before it exits
  while (host.read_line(5s)) {
  }
  EXPECT_EQ(host.wait_exit(), 0);
  std::vector<Json> opened;
  for (const auto& line : host.other_lines()) {
    if (line.contains("opened")) opened.push_back(line["opened"]);
  }
  return opened;
}

TEST(OpenExternal, HandsOverWebUrlsAsOneArgument) {
  TempDir config;
  HeadlessProcess host{{.config_home = config.path()}};
  // Quotes, "&" and "$(id)" would be changed or acted on by a shell. The URL coming back unaltered
  // shows that it was passed on whole.
  const std::string news = R"(https://emberfall.ru/news#7" & calc.exe & "x=1&y='2'%20;$(id))";
  EXPECT_EQ(host.call("open_external", {{"url", news}})["answer"], nullptr);
  EXPECT_EQ(host.call("open_external", {{"url", "HTTP://127.0.0.1:8080/account"}})["answer"], nullptr);
  // Not web pages: answered the same, but nothing is opened.
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "/account", "ssh://host", "https:///x", "mailto:a@b.c", ""}) {
    EXPECT_EQ(host.call("open_external", {{"url", url}})["answer"], nullptr) << url;
  }
  // A missing url is refused as a bad call, while the empty url above is answered with null like
  // other unsuitable ones.
  EXPECT_TRUE(host.call("open_external", Json::object()).contains("refused"));
  // The whole list is compared, so a wrongly opened URL, a repeat or a changed order fails too.
  EXPECT_EQ(opened_lines(host), (std::vector<Json>{news, "HTTP://127.0.0.1:8080/account"}));
}

TEST(UrlChecks, AbsoluteUrlOfScheme) {
  struct Case {
    const char* url;
    // Expected result when https is the sole scheme allowed. `web` is the result when http is
    // allowed as well.
    bool https_only;
    bool web;
  };
  const Case cases[] = {
      {"https://emberfall.ru/files/Emberfall-Setup.exe", true, true},
      {"HTTPS://emberfall.ru", true, true},
      {"https://user@host:443/x?y#z", true, true},
      {"http://emberfall.ru/setup.exe", false, true},
      {"https:/emberfall.ru", false, false},
      {"https://", false, false},
      {"https://:443/x", false, false},
      {"https://user@/x", false, false},
      {"https://host/a b", true, true},
      {"https://host/\n", false, false},
      {"ftp://host/x", false, false},
      {"emberfall.ru/setup.exe", false, false},
      {"httpsx://host", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_url(c.url, {"https"}), c.https_only) << c.url;
    EXPECT_EQ(is_absolute_url(c.url, {"http", "https"}), c.web) << c.url;
  }
}

}  // namespace
}  // namespace launcher
