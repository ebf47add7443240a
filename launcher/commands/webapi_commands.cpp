// get_manifest, get_server_status and get_news: the web API's documents,
// handed to the page unchanged, or a fallback of our own when the fetch fails.

#include "launcher/commands/webapi_commands.h"

#include "launcher/commands/player_texts.h"
#include "launcher/webapi/fetch_json.h"

namespace launcher {

asio::awaitable<std::variant<JsonText, ErrorAnswer>> get_manifest(NoArgs, Context& ctx) {
  auto fetch = webapi::fetch_document_text(ctx.config.site_origin + "/api/launcher/manifest", ctx);
  auto document = co_await std::move(fetch);
  if (!document) co_return error_answer(std::move(document.error()));
  co_return JsonText{std::move(*document)};
}

asio::awaitable<std::variant<JsonText, FallbackStatus>> get_server_status(NoArgs, Context& ctx) {
  auto fetch = webapi::fetch_document_text(ctx.config.site_origin + "/api/server/status", ctx);
  auto document = co_await std::move(fetch);
  if (!document) co_return FallbackStatus{.realms = {FallbackRealm{.name = texts::kFallbackRealmName}}};
  co_return JsonText{std::move(*document)};
}

asio::awaitable<std::variant<JsonText, FallbackNews>> get_news(NoArgs, Context& ctx) {
  auto fetch = webapi::fetch_document_text(ctx.config.site_origin + "/api/news?limit=5", ctx);
  auto document = co_await std::move(fetch);
  if (!document) co_return FallbackNews{};
  co_return JsonText{std::move(*document)};
}

}  // namespace launcher
