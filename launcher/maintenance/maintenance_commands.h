#pragma once

// Launcher self-update and opening web pages in the browser.

#include <asio/awaitable.hpp>
#include <string>
#include <tuple>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/host.h"
#include "launcher/app/json.h"

namespace launcher {

struct UrlArgs {
  std::string url;

  static constexpr auto members = std::tuple{member("url", &UrlArgs::url)};
};

asio::awaitable<Json> download_launcher_update(UrlArgs args, Context& ctx);
asio::awaitable<Json> open_external(UrlArgs args, Context& ctx);

}  // namespace launcher
