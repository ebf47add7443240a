#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/commands/error_answers.h"

namespace launcher {

// The status shown when the server cannot be asked: one realm, offline.
struct FallbackRealm {
  int id = 1;
  std::string name;
  bool is_online = false;
  int online_count = 0;

  static constexpr auto members = std::tuple{
      member("id", &FallbackRealm::id),
      member("name", &FallbackRealm::name),
      member("isOnline", &FallbackRealm::is_online),
      member("onlineCount", &FallbackRealm::online_count),
  };
};

struct FallbackStatus {
  std::vector<FallbackRealm> realms;

  static constexpr const char* meaning = "the server could not be asked";
  static constexpr auto members = std::tuple{member("realms", &FallbackStatus::realms)};
};

// No news when the server cannot be asked; nothing else is ever listed.
struct FallbackNews {
  std::vector<std::string> news;

  static constexpr const char* meaning = "the server could not be asked (always empty)";
  static constexpr auto members = std::tuple{member("news", &FallbackNews::news)};
};

// A manifest a build with release keys refuses: `error` is the text for the
// player, `release` says why ("signature", "unreadable", "older", "expired").
struct RefusedManifest {
  std::string error;
  std::string release;

  static constexpr const char* meaning =
      "a build with release keys refused the manifest; the text is for the player (docs/releases.md)";
  static constexpr auto members =
      std::tuple{member("error", &RefusedManifest::error), member("release", &RefusedManifest::release)};
};

asio::awaitable<std::variant<JsonText, ErrorAnswer, RefusedManifest>> get_manifest(NoArgs, Context& ctx);
asio::awaitable<std::variant<JsonText, FallbackStatus>> get_server_status(NoArgs, Context& ctx);
asio::awaitable<std::variant<JsonText, FallbackNews>> get_news(NoArgs, Context& ctx);

}  // namespace launcher
