#pragma once

// Launcher self-update and opening web pages in the browser.

#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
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
    signature,    // a key is built in and the signature is missing, malformed or wrong
    digest,       // the installer is not the one of the signed release's digest
  };
  Reason reason;
  long status = 0;
  std::string text;
};

// Fetches the installer into the temporary folder, starts it, and ends the
// launcher shortly after so that the installer can replace it. Returns only
// when that failed. With a public key in the configuration, the installer
// runs only when signature (base64) signs its SHA-256 digest; without one,
// signature is not looked at. With signed_sha256 (the release's
// launcher_sha256), the installer runs only when it has that digest too.
asio::awaitable<std::expected<void, UpdateFailure>> install_launcher_update(std::string url,
                                                                            std::optional<std::string> signature,
                                                                            std::optional<std::string> signed_sha256,
                                                                            Context& ctx);

// Hands an http(s) URL to the host's opener and finishes once the opener is
// done; any other URL is dropped. Nothing is reported either way.
asio::awaitable<void> open_web_page(std::string url, Context& ctx);

}  // namespace launcher
