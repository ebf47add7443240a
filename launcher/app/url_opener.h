#pragma once

#include <asio/async_result.hpp>
#include <memory>
#include <string>

#include "launcher/app/host.h"
#include "launcher/app/host_completion.h"

namespace launcher {

// Hands the URL to the host's opener and completes once the opener is done
// with it (true when it reports success). No thread waits meanwhile.
template <class Token>
auto async_open_url(const Host& host, std::string url, Token&& token) {
  return asio::async_initiate<Token, void(bool)>(
      // NOLINTNEXTLINE(performance-unnecessary-value-param): url is moved on to the host
      [&host](auto handler, std::string url) {
        using Handler = decltype(handler);
        auto completion = std::make_shared<detail::HostCompletion<Handler, bool>>(std::move(handler));
        if (!host.open_url) return completion->complete(false);
        try {
          host.open_url(std::move(url), [completion](bool opened) { completion->complete(opened); });
        } catch (...) {
          completion->complete(false);
        }
      },
      token, std::move(url));
}

}  // namespace launcher
