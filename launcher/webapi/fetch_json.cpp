#include "launcher/webapi/fetch_json.h"

#include "launcher/webapi/failure_text.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

namespace {

// Writing a document back out for the page recurses once per level, so a
// server's malformed or hostile nesting could exhaust the stack; no document
// of the web API comes anywhere near this depth.
constexpr int kMaxDepth = 128;

}  // namespace

asio::awaitable<Result<Json>> fetch_json(std::string url, Context& ctx) {
  http::Client client(ctx);
  auto request = client.get(url);
  auto response = co_await std::move(request);
  if (!response) co_return failure(std::move(response.error().text));
  bool too_deep = false;
  const auto limit_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth < kMaxDepth) return true;  // depth counts the levels above this value
    too_deep = true;
    return false;  // drops what lies deeper instead of building it
  };
  Json value = Json::parse(response->body, limit_depth, false);
  if (value.is_discarded() || too_deep) co_return failure(http::make_failure(http::FailureKind::decoding, url).text);
  co_return value;
}

}  // namespace launcher
