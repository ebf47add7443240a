// get_manifest, get_server_status and get_news: the web API's documents,
// handed to the page unchanged, or a fallback of our own when the fetch fails.

#include "launcher/app/command_table.h"
#include "launcher/app/commands.h"
#include "launcher/webapi/fetch_json.h"

namespace launcher {

namespace {

// Fallbacks are small values of our own; documents go on as JSON text.
JsonText text_of(const Json& value) { return JsonText{value.dump()}; }

asio::awaitable<JsonText> get_manifest(NoArgs, Context& ctx) {
  auto fetch = fetch_document_text(ctx.config.site_origin + "/api/launcher/manifest", ctx);
  auto document = co_await std::move(fetch);
  if (!document) co_return text_of(Json{{"error", std::move(document.error())}});
  co_return JsonText{std::move(*document)};
}

asio::awaitable<JsonText> get_server_status(NoArgs, Context& ctx) {
  auto fetch = fetch_document_text(ctx.config.site_origin + "/api/server/status", ctx);
  auto document = co_await std::move(fetch);
  if (!document) {
    co_return text_of(
        Json{{"realms", Json::array({Json{{"id", 1}, {"name", "Тарвен"}, {"isOnline", false}, {"onlineCount", 0}}})}});
  }
  co_return JsonText{std::move(*document)};
}

asio::awaitable<JsonText> get_news(NoArgs, Context& ctx) {
  auto fetch = fetch_document_text(ctx.config.site_origin + "/api/news?limit=5", ctx);
  auto document = co_await std::move(fetch);
  if (!document) co_return text_of(Json{{"news", Json::array()}});
  co_return JsonText{std::move(*document)};
}

}  // namespace

void register_webapi_commands(CommandTable& table) {
  table.add_task("get_manifest", &get_manifest);
  table.add_task("get_server_status", &get_server_status);
  table.add_task("get_news", &get_news);
}

}  // namespace launcher
