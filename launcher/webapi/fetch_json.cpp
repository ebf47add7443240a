#include "launcher/webapi/fetch_json.h"

#include "launcher/webapi/failure_text.h"
#include "launcher/webapi/http_client.h"

namespace launcher {

asio::awaitable<Result<Json>> fetch_json(std::string url, Context& ctx) {
  http::Client client(ctx);
  auto request = client.get(url);
  auto response = co_await std::move(request);
  if (!response) co_return failure(std::move(response.error().text));
  Json value = Json::parse(response->body, nullptr, false);
  if (value.is_discarded()) co_return failure(http::make_failure(http::FailureKind::decoding, url).text);
  co_return value;
}

}  // namespace launcher
