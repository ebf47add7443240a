// get_manifest, get_server_status and get_news through the headless host.

#include <gtest/gtest.h>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/webapi/loopback_servers.h"

namespace launcher::test {
namespace {

// The body decides the result here, not the status: the 500 reply is passed on because its JSON
// parses, while the 404 page is reported as a decoding error.
TEST(WebApiCommands, DocumentsPassThroughWhateverTheStatus) {
  HttpServer server;
  server.routes().Get("/api/launcher/manifest", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>Not here</body></html>", "text/html");
  });
  server.routes().Get("/api/server/status", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"realms":[{"id":7,"name":"Север","isOnline":true,"onlineCount":42}],"extra":1})",
                    "application/json");
  });
  server.routes().Get("/api/news", [](const httplib::Request& req, httplib::Response& res) {
    // The null body is sent only for limit=5, so the null answer below also shows that get_news
    // asked with that parameter; without it the answer would be {}.
    res.set_content(req.get_param_value("limit") == "5" ? "null" : "{}", "application/json");
  });
  server.start();
  TempDir home;
  HeadlessProcess host({.config_home = home.path(), .args = {"--origin", server.origin()}});

  EXPECT_EQ(host.call("get_manifest")["answer"], Json::parse(R"({"error":"error decoding response body"})"));
  // Comparing the dumped text also pins the member order, the additional member extra and the
  // Cyrillic name.
  EXPECT_EQ(host.call("get_server_status")["answer"].dump(),
            R"({"realms":[{"id":7,"name":"Север","isOnline":true,"onlineCount":42}],"extra":1})");
  EXPECT_EQ(host.call("get_news")["answer"], Json(nullptr));
}

TEST(WebApiCommands, NestingBeyondAnyRealDocumentIsADecodingFailure) {
  // Declared before server because the handlers capture it by reference and can run on the
  // server's thread until server is destroyed.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  HttpServer server;
  server.routes().Get("/api/launcher/manifest", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nested(100000), "application/json");
  });
  server.routes().Get("/api/server/status", [&](const httplib::Request&, httplib::Response& res) {
    // One level past the deepest document that is accepted, the 128 levels sent to get_news below.
    // The same kind of failure gives the fallback realm here but an error from get_manifest.
    res.set_content(nested(129), "application/json");
  });
  server.routes().Get("/api/news", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nested(128), "application/json");
  });
  server.start();
  TempDir home;
  HeadlessProcess host({.config_home = home.path(), .args = {"--origin", server.origin()}});

  EXPECT_EQ(host.call("get_manifest")["answer"], Json::parse(R"({"error":"error decoding response body"})"));
  EXPECT_EQ(host.call("get_server_status")["answer"].dump(),
            R"({"realms":[{"id":1,"name":"Тарвен","isOnline":false,"onlineCount":0}]})");
  EXPECT_EQ(host.call("get_news")["answer"].dump(), nested(128));
}

TEST(WebApiCommands, UnreachableServerGivesTheFallbacks) {
  // The silent server accepts and never answers: the short stall limit ends it.
  RawServer silent([](int, const std::string&, RawServer& server) {
    // The wait is far longer than the 300 ms stall limit, so the host gives up first. pause_for
    // returns early once the server is stopping, so the test need not sit out the ten seconds.
    server.pause_for(std::chrono::seconds(10));
    return false;
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(silent.port());
  TempDir home;
  HeadlessProcess host({.config_home = home.path(), .args = {"--origin", origin, "--stall-timeout-ms", "300"}});

  // All three calls start before the first wait, so their stall limits can run side by side
  // instead of one after another.
  const int manifest = host.start_call("get_manifest");
  const int status = host.start_call("get_server_status");
  const int news = host.start_call("get_news");
  EXPECT_EQ(host.wait_answer(manifest)["answer"],
            Json({{"error", "error sending request for url (" + origin + "/api/launcher/manifest)"}}));
  EXPECT_EQ(host.wait_answer(status)["answer"].dump(),
            R"({"realms":[{"id":1,"name":"Тарвен","isOnline":false,"onlineCount":0}]})");
  EXPECT_EQ(host.wait_answer(news)["answer"], Json::parse(R"({"news":[]})"));
}

}  // namespace
}  // namespace launcher::test
