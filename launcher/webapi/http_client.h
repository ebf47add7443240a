#pragma once

// The launcher's one HTTP layer, on libcurl's multi interface driven by the
// asio runtime: a transfer that waits for the network holds no thread.
//
// One Client per command call: connections are reused within the call and
// nothing (connections, cookies) is shared between calls. No header of our
// own is sent (libcurl's default "Accept: */*" only), the proxy variables
// apply, TLS is always verified (against the system store, or the test CA
// of Config::ca_file), redirects are followed up to 10, and the status code
// is reported, never judged here. URLs are escaped where they cannot be sent
// as given (request_url.h).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/host.h"

namespace launcher::webapi {

enum class FailureKind {
  builder,   // "builder error": the URL cannot be used for a request
  sending,   // "error sending request for url (…)": resolve, connect, TLS, or the response head
  redirect,  // "error following redirect for url (…)"
  body,      // "request or response body error": the body broke off or stalled
  decoding,  // "error decoding response body": not JSON, or longer than any document (documents only)
};

struct Failure {
  FailureKind kind;
  std::string text;  // the whole failure description the player may see
  // The network's fault, so the same request may well succeed later: no
  // connection, a reset, a name that did not resolve, a stall or a body
  // that broke off. TLS, URL and redirect failures are never transient.
  bool transient = false;
};

struct Head {
  long status = 0;                                           // of the final response, after redirects
  std::string reason;                                        // "Not Found"
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string effective_url;
  bool multiplexed = false;  // HTTP/2 or later: more requests share the connection

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

// The standard reason phrase of a status code ("Not Found"), empty for a
// code without one.
std::string_view reason_phrase(long status);
// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

struct Response {
  Head head;
  std::string body;
};

class Client {
 public:
  explicit Client(Context& ctx);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Where every transfer of this client runs its handlers: work that shares
  // state with them runs here too, and needs no lock.
  asio::any_io_executor executor() const;

  // GET of a document, with the whole body in memory: a body longer than
  // body_limit ends the transfer there as a decoding failure.
  asio::awaitable<std::expected<Response, Failure>> get(std::string url, std::size_t body_limit);

  // GET whose body is handed over piece by piece, so memory stays flat.
  // on_head sees the final response head before any body; returning false
  // ends the transfer there. on_piece gets each piece as it arrives; the
  // next piece is taken only once the returned awaitable has completed
  // (the transfer is paused meanwhile); returning false ends the transfer.
  // A transfer ended by a handler answers the head: the caller knows why.
  asio::awaitable<std::expected<Head, Failure>> get_streamed(
      std::string url, std::vector<std::string> extra_request_headers, std::function<bool(const Head&)> on_head,
      std::function<asio::awaitable<bool>(std::string_view piece)> on_piece);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace launcher::webapi
