#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/commands/error_answers.h"

namespace launcher {

struct UrlArgs {
  std::string url;

  static constexpr auto members = std::tuple{member("url", &UrlArgs::url)};
};

struct LauncherUpdateArgs {
  std::string url;
  std::optional<std::string> signature;  // base64 Ed25519 signature over the installer's SHA-256 digest

  static constexpr auto members =
      std::tuple{member("url", &LauncherUpdateArgs::url), member("signature", &LauncherUpdateArgs::signature)};
};

// On success the launcher ends instead: the null is never seen.
asio::awaitable<std::variant<std::nullptr_t, ErrorAnswer>> download_launcher_update(LauncherUpdateArgs args,
                                                                                    Context& ctx);
asio::awaitable<std::nullptr_t> open_external(UrlArgs args, Context& ctx);

}  // namespace launcher
