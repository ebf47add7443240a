#include "launcher/webapi/fetch_json.h"

#include "launcher/webapi/failure_text.h"
#include "launcher/webapi/http_client.h"
#include "launcher/webapi/server_document.h"

namespace launcher::webapi {

namespace {

// Far above any real document (a manifest of 300,000 files takes about
// 40 MiB), so that a server sending without end cannot exhaust memory.
constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

}  // namespace

asio::awaitable<Result<std::string>> fetch_document_text(std::string url, Context& ctx) {
  webapi::Client client(ctx);
  auto request = client.get(url, kMaxDocumentBytes);
  auto response = co_await std::move(request);
  if (!response) co_return failure(std::move(response.error().text));
  auto document = server_document_text(std::move(response->body));
  if (!document) co_return failure(webapi::make_failure(webapi::FailureKind::decoding, url).text);
  co_return std::move(*document);
}

}  // namespace launcher::webapi
