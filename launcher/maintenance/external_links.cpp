// A web page's URL handed to the system's browser opener.

#include <asio/use_awaitable.hpp>

#include "launcher/app/url_opener.h"
#include "launcher/maintenance/self_update.h"
#include "launcher/maintenance/url_checks.h"

namespace launcher {

asio::awaitable<void> open_web_page(std::string url, Context& ctx) {
  // Only web pages: the system opener would also run file:// paths and any
  // registered scheme handler, which a URL from the page must not reach.
  if (!is_absolute_url(url, {"http", "https"})) co_return;
  // Answered once the opener is done: it has started the browser with the
  // URL (a process start, not the browser's life). Its failures are not the
  // page's to see.
  auto opening = async_open_url(ctx.host, std::move(url), asio::use_awaitable);
  co_await std::move(opening);
}

}  // namespace launcher
