#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

// One GET of a web API URL with a client of its own, whatever the status,
// parsed as JSON; or the failure description.
asio::awaitable<Result<Json>> fetch_json(std::string url, Context& ctx);

}  // namespace launcher
