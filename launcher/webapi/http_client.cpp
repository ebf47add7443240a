/*
 * Runs each GET as a coroutine on the driver's strand. Both public calls fill a Transfer and spawn
 * run_transfer, which configures an easy handle, adds it to the multi driver, then alternates
 * between handing over pending bytes and sleeping on the wake timer until the transfer is done.
 * The Transfer is shared by caller, coroutine and driver, so get can take the collected body out
 * of it afterwards. Curl's result and the transfer's flags become either a Head or a Failure at
 * the end of run_transfer.
 */
#include "launcher/webapi/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

#include "launcher/app/runtime.h"
#include "launcher/webapi/curl_multi_driver.h"
#include "launcher/webapi/failure_text.h"
#include "launcher/webapi/request_url.h"

namespace launcher::webapi {

namespace {

using detail::MultiDriver;
using detail::Transfer;

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutMs = 30'000;
// Applies when stall_timeout_ms in the configuration is 0.
constexpr std::chrono::milliseconds kDefaultStallLimit{60'000};
constexpr long kReceiveBuffer = 256L * 1024;

using PieceHandler = std::function<asio::awaitable<bool>(std::string_view piece)>;

// Owns the easy handle and its header list for one request, and takes the
// transfer out of the multi handle however the coroutine ends.
struct EasyHandle {
  MultiDriver& driver;
  Transfer& transfer;
  curl_slist* headers = nullptr;

  ~EasyHandle() {
    // The order matters: a handle leaves the multi handle before it is cleaned up, and curl does
    // not copy the header list, so the list goes last.
    driver.remove(transfer);
    curl_easy_cleanup(transfer.easy);
    curl_slist_free_all(headers);
  }
};

// Stops at the first option curl refuses, and the caller then reports a builder failure. Curl
// copies the strings, but keeps plain pointers to t and to the header list, so both must outlive
// the transfer.
bool configure(Transfer& t, const std::string& url, curl_slist* headers, const Config& config) {
  CURL* e = t.easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PRIVATE, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &MultiDriver::on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &MultiDriver::on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // Keeps libcurl from using signals, which would affect the whole process and not just this
  // transfer.
  ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK;
  // Without this, a proxy's answer to CONNECT would reach on_header as if it belonged to the
  // server's response.
  ok = ok && curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  // Wait for a connection that can carry more streams rather than open
  // another: files fetched side by side share one HTTP/2 connection.
  ok = ok && curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L) == CURLE_OK;
  if (headers != nullptr) ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (!config.ca_file.empty()) ok = ok && curl_easy_setopt(e, CURLOPT_CAINFO, config.ca_file.c_str()) == CURLE_OK;
  return ok;
}

// Runs one request on the driver's strand, from start to its last piece.
asio::awaitable<std::expected<Head, Failure>> run_transfer(std::shared_ptr<MultiDriver> driver, const Config& config,
                                                           std::shared_ptr<Transfer> t,
                                                           std::vector<std::string> extra_headers,
                                                           PieceHandler on_piece) {
  // Curl gets the escaped target, while failure texts keep the URL as the caller gave it.
  const auto target = request_url(t->url);
  if (!target) co_return std::unexpected(make_failure(FailureKind::builder, t->url));
  t->easy = curl_easy_init();
  if (t->easy == nullptr) co_return std::unexpected(make_failure(FailureKind::builder, t->url));
  t->done = true;  // not in the multi handle yet
  EasyHandle handle{*driver, *t};
  for (const auto& header : extra_headers) handle.headers = curl_slist_append(handle.headers, header.c_str());
  if (!configure(*t, *target, handle.headers, config)) {
    co_return std::unexpected(make_failure(FailureKind::builder, t->url));
  }
  // Must be cleared before the loop, which would otherwise take the new transfer for a finished
  // one and leave at once.
  t->done = false;
  driver->add(t);

  std::string piece;
  for (;;) {
    // Pending bytes are looked at before done, so a last piece that arrived together with the end
    // of the transfer is still handed over.
    if (!t->pending.empty()) {
      piece.clear();
      // The handler's view points into this local string, so bytes that arrive later go to the
      // emptied pending without touching it.
      piece.swap(t->pending);
      t->busy = true;
      auto handled = on_piece(piece);
      const bool go_on = co_await std::move(handled);
      if (!go_on) {
        t->ended_by_handler = true;
        driver->remove(*t);
        break;
      }
      driver->resume(*t);
      continue;
    }
    if (t->done) break;
    // The timer never expires by itself: a wait ends by being cancelled, and that error is ignored
    // because the loop checks the state again. Nothing suspends between the check of done and the
    // wait, so no other work on the strand can slip in and its wakeup be missed.
    t->wake.expires_at(detail::Clock::time_point::max());
    asio::error_code ignored;
    co_await t->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // An end chosen by the handler comes first, as curl's result says nothing useful then. A 404
  // that arrived in full also answers its head here.
  if (t->ended_by_handler || (t->result == CURLE_OK && !t->stalled)) co_return t->head;
  // Checked before classify, which would see only a transfer that ended after its head and call it
  // a body failure.
  if (t->body_too_large) co_return std::unexpected(make_failure(FailureKind::decoding, t->url));
  char* stopped_at = nullptr;
  // The text belongs to the easy handle, so it is read before EasyHandle cleans up on return.
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &stopped_at);
  const TransferEnd end{.code = t->result,
                        .head_done = t->head_done,
                        .saw_redirect = t->saw_redirect,
                        .at_http_url = stopped_at != nullptr && request_url(stopped_at).has_value()};
  Failure failure = make_failure(classify(end), t->url);
  failure.transient = t->stalled || is_transient(t->result);
  co_return std::unexpected(std::move(failure));
}

}  // namespace

// Compares exactly, so "Content-Range" finds nothing where "content-range" does; of repeated
// headers the first wins.
std::optional<std::string> Head::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

// Coroutines hold the driver too, while the configuration is only referenced and must outlive the
// client.
struct Client::State {
  std::shared_ptr<MultiDriver> driver;
  const Config& config;
};

Client::Client(Context& ctx) {
  static std::once_flag curl_ready;
  // Global setup has to precede other curl use and happens once per process, however many clients
  // are made.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const auto stall =
      ctx.config.stall_timeout_ms != 0 ? std::chrono::milliseconds(ctx.config.stall_timeout_ms) : kDefaultStallLimit;
  state_ = std::make_unique<State>(State{std::make_shared<MultiDriver>(ctx.runtime.io(), stall), ctx.config});
}

// A running coroutine may still share the driver, so dropping this pointer alone need not end it.
Client::~Client() { state_->driver->close(); }

asio::any_io_executor Client::executor() const { return state_->driver->strand(); }

// The empty handler is never to be called: this path relies on pending staying empty and the body
// gathering in t->body, up to body_limit.
asio::awaitable<std::expected<Response, Failure>> Client::get(std::string url, std::size_t body_limit) {
  auto t = std::make_shared<Transfer>(state_->driver->strand());
  t->url = std::move(url);
  t->body_limit = body_limit;
  // Named, not temporaries: GCC 12 destroys temporaries that span a co_await twice.
  auto work = run_transfer(state_->driver, state_->config, t, {}, PieceHandler());
  auto spawned = asio::co_spawn(state_->driver->strand(), std::move(work), asio::use_awaitable);
  auto head = co_await std::move(spawned);
  if (!head) co_return std::unexpected(std::move(head.error()));
  co_return Response{.head = std::move(*head), .body = std::move(t->body)};
}

asio::awaitable<std::expected<Head, Failure>> Client::get_streamed(
    std::string url, std::vector<std::string> extra_request_headers, std::function<bool(const Head&)> on_head,
    std::function<asio::awaitable<bool>(std::string_view piece)> on_piece) {
  auto t = std::make_shared<Transfer>(state_->driver->strand());
  t->url = std::move(url);
  // Set before the spawn, since the driver may act on the transfer as soon as it is added.
  t->streamed = true;
  t->on_head = std::move(on_head);
  auto work = run_transfer(state_->driver, state_->config, t, std::move(extra_request_headers), std::move(on_piece));
  auto spawned = asio::co_spawn(state_->driver->strand(), std::move(work), asio::use_awaitable);
  auto head = co_await std::move(spawned);
  co_return head;
}

}  // namespace launcher::webapi
