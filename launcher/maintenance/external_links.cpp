// open_external: hands a web page's URL to the system's browser opener.

#include <asio/use_awaitable.hpp>

#include "launcher/maintenance/maintenance_commands.h"
#include "launcher/maintenance/url_checks.h"
#include "launcher/maintenance/url_opener.h"

namespace launcher {

asio::awaitable<Json> open_external(UrlArgs args, Context& ctx) {
  // Only web pages: the system opener would also run file:// paths and any
  // registered scheme handler, which a URL from the page must not reach.
  if (!is_absolute_url(args.url, {"http", "https"})) co_return nullptr;
  // Answered once the opener is done: it has started the browser with the
  // URL (a process start, not the browser's life). Its failures are not the
  // page's to see.
  auto opening = async_open_url(ctx.host, std::move(args.url), asio::use_awaitable);
  co_await std::move(opening);
  co_return nullptr;
}

}  // namespace launcher
