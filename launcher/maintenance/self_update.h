#pragma once

// Launcher self-update and opening web pages in the browser.

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "launcher/app/host.h"

namespace launcher {

struct UpdateFailure {
  enum class Reason {
    not_https,    // the URL is not an https:// one
    request,      // the request failed before the body; `text` describes it
    body,         // the body broke off; `text` describes it
    http_status,  // the server answered `status`
    write,        // the installer file failed; `text` is the system error text
    start,        // the installer did not start; `text` says why
  };
  Reason reason;
  long status = 0;
  std::string text;
};

// Fetches the installer into the temporary folder, starts it, and ends the
// launcher shortly after so that the installer can replace it. Returns only
// when that failed.
asio::awaitable<std::expected<void, UpdateFailure>> install_launcher_update(std::string url, Context& ctx);

// Hands an http(s) URL to the host's opener and finishes once the opener is
// done; any other URL is dropped. Nothing is reported either way.
asio::awaitable<void> open_web_page(std::string url, Context& ctx);

}  // namespace launcher
