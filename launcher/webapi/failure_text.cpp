/*
 * Turns the end of a transfer into what the launcher reports about it. classify picks a failure
 * kind from curl's code and how far the transfer had come, and make_failure turns a kind into its
 * message. is_transient judges the curl code alone, apart from that kind. The status functions put
 * HTTP codes into words, and the multi driver fills the reason of a response head from the same
 * table. Nothing here keeps state between calls.
 */
#include "launcher/webapi/failure_text.h"

#include <string>
#include <utility>

namespace launcher::webapi {

// Only the sending and redirect messages name the url, and it goes in exactly as passed, so the
// caller decides what of it may be shown.
Failure make_failure(FailureKind kind, std::string_view url) {
  const auto for_url = [url](std::string_view what) {
    std::string text(what);
    text += " for url (";
    text += url;
    text += ')';
    return text;
  };
  switch (kind) {
    case FailureKind::builder:
      return {kind, "builder error"};
    case FailureKind::sending:
      return {kind, for_url("error sending request")};
    case FailureKind::redirect:
      return {kind, for_url("error following redirect")};
    case FailureKind::body:
      return {kind, "request or response body error"};
    case FailureKind::decoding:
      return {kind, "error decoding response body"};
  }
  // The switch has no default, which lets the compiler warn about a kind without a case; such a
  // value would come out here as a builder error.
  return {kind, "builder error"};
}

// Codes that point to one cause are settled first; for the rest, the head decides. A
// CURLE_RECV_ERROR before the head is complete counts as sending, the same code after it as body.
// The decoding kind is never returned here, as no curl code is mapped to it.
FailureKind classify(const TransferEnd& end) {
  switch (end.code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return FailureKind::redirect;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Either a Location to another protocol, where curl stops, or a reply
      // that is not HTTP at all, which curl refuses as HTTP/0.9.
      return end.at_http_url ? FailureKind::sending : FailureKind::redirect;
    case CURLE_URL_MALFORMAT:
      // Our own URL was checked before the request, so this came from a Location.
      return end.saw_redirect ? FailureKind::redirect : FailureKind::builder;
    default:
      return end.head_done ? FailureKind::body : FailureKind::sending;
  }
}

// True for failures of the connection or the protocol layer, which another attempt may not meet.
// CURLE_OPERATION_TIMEDOUT is also the result the multi driver sets for a stalled transfer, so
// stalls count as well. The HTTP status plays no part: a 503 received in full ends with CURLE_OK
// and gives false.
bool is_transient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    // The connection ended before the announced length had arrived.
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return true;
    default:
      return false;
  }
}

// The views point at string literals and stay valid for the life of the process. A code without a
// case, 299 for one, gives an empty view whose data() is null, so callers should test empty()
// before using it.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// 404 gives "404 Not Found", and 299 gives "299 <unknown status code>". The number is kept in both
// cases, so an unlisted code can still be recognised. Both branches build a std::string because
// they need one common type that operator+ can append.
std::string status_text(long status) {
  const std::string_view reason = reason_phrase(status);
  return std::to_string(status) + ' ' + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

}  // namespace launcher::webapi
