#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher::webapi {

// One GET of a web API URL with a client of its own, whatever the status,
// checked as JSON and given back as compact JSON text for the page; or the
// failure description.
asio::awaitable<Result<std::string>> fetch_document_text(std::string url, Context& ctx);

}  // namespace launcher::webapi
