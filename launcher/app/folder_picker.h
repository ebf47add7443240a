#pragma once

#include <asio/async_result.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/host.h"
#include "launcher/app/host_completion.h"

namespace launcher {

// Shows the host's folder picker and completes with the chosen folder, or
// nothing when the player cancelled. No thread waits meanwhile.
// The title is copied when the picker opens.
template <class Token>
auto async_pick_folder(const Host& host, std::string_view title, Token&& token) {
  return asio::async_initiate<Token, void(std::optional<std::string>)>(
      [&host](auto handler, std::string_view title) {
        using Handler = decltype(handler);
        auto completion =
            std::make_shared<detail::HostCompletion<Handler, std::optional<std::string>>>(std::move(handler));
        // A host without a picker, or one that fails to show it, cancels.
        if (!host.pick_folder) return completion->complete(std::nullopt);
        try {
          host.pick_folder(std::string(title), [completion](std::optional<std::string> folder) {
            completion->complete(std::move(folder));
          });
        } catch (...) {
          completion->complete(std::nullopt);
        }
      },
      token, title);
}

}  // namespace launcher
