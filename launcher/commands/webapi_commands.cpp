// get_manifest, get_server_status and get_news: the web API's documents,
// handed to the page unchanged, or a fallback of our own when the fetch fails.
// With release keys built in, the manifest passes only once verified; news
// and status stay unsigned: the page shows them, nothing runs or writes them.

#include "launcher/commands/webapi_commands.h"

#include "launcher/commands/player_texts.h"
#include "launcher/commands/signed_manifest.h"
#include "launcher/webapi/fetch_json.h"

namespace launcher {

namespace {

const char* refusal_name(ManifestRefusal::Kind kind) {
  switch (kind) {
    case ManifestRefusal::Kind::signature:
      return "signature";
    case ManifestRefusal::Kind::unreadable:
      return "unreadable";
    case ManifestRefusal::Kind::older:
      return "older";
    case ManifestRefusal::Kind::expired:
      return "expired";
    case ManifestRefusal::Kind::fetch:
      break;
  }
  return "";
}

}  // namespace

asio::awaitable<std::variant<JsonText, ErrorAnswer, RefusedManifest>> get_manifest(NoArgs, Context& ctx) {
  std::string url = ctx.config.site_origin + "/api/launcher/manifest";
  if (!ctx.config.release_keys.empty()) {
    auto verifying = fetch_verified_manifest(std::move(url), ctx);
    auto verified = co_await std::move(verifying);
    if (verified) co_return JsonText{std::move(*verified)};
    ManifestRefusal& refusal = verified.error();
    if (refusal.kind == ManifestRefusal::Kind::fetch) co_return error_answer(std::move(refusal.text));
    co_return RefusedManifest{.error = std::move(refusal.text), .release = refusal_name(refusal.kind)};
  }
  auto fetch = webapi::fetch_document_text(std::move(url), ctx);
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
