// open_external: hands a web page's URL to the system's browser opener.

#include "launcher/maintenance/maintenance_commands.h"
#include "launcher/maintenance/url_checks.h"

namespace launcher {

asio::awaitable<Json> open_external(UrlArgs args, Context& ctx) {
  // Only web pages: the system opener would also run file:// paths and any
  // registered scheme handler, which a URL from the page must not reach.
  if (!is_absolute_url(args.url, {"http", "https"})) co_return nullptr;
  // The opener returns once the browser has the URL (a process start, not
  // the browser's life). Its failures are not the page's to see.
  try {
    if (ctx.host.open_url) ctx.host.open_url(std::move(args.url));
  } catch (...) {
  }
  co_return nullptr;
}

}  // namespace launcher
