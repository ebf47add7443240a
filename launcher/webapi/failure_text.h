#pragma once

// How a finished curl transfer turns into the failure description the player
// may see, and the standard reason phrases of HTTP status codes.

#include <curl/curl.h>

#include <string_view>

#include "launcher/webapi/http_client.h"

namespace launcher::webapi {

Failure make_failure(FailureKind kind, std::string_view url);

// Where the transfer stood when curl gave up decides the kind: before the
// final response head it is the request, after it the body.
struct TransferEnd {
  CURLcode code = CURLE_OK;
  bool head_done = false;     // the final response head has arrived
  bool saw_redirect = false;  // at least one redirect response was followed
  bool at_http_url = true;    // the URL curl stopped at is http(s)
};
FailureKind classify(const TransferEnd& end);

// Whether a request that ended with this code may succeed when sent again.
bool is_transient(CURLcode code);

}  // namespace launcher::webapi
