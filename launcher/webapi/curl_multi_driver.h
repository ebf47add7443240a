#pragma once

// libcurl's multi interface driven by asio: curl tells which sockets to watch
// and when its one timer runs out; asio waits for both and hands the events
// back with curl_multi_socket_action. Every curl call for one driver happens
// on its strand.

#include <curl/curl.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "launcher/webapi/http_client.h"

namespace launcher::webapi::detail {

using Strand = asio::strand<asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// One request in flight. Its coroutine waits on `wake` and reads the fields
// below on the strand; the driver's callbacks fill them.
struct Transfer {
  explicit Transfer(const Strand& strand) : wake(strand), stall_timer(strand) {}

  CURL* easy = nullptr;
  std::string url;
  bool streamed = false;       // pieces go to `pending` and the coroutine, else to `body`
  std::size_t body_limit = 0;  // of `body`; more ends the transfer
  std::function<bool(const Head&)> on_head;

  Head head;
  bool head_done = false;
  bool saw_redirect = false;
  bool ended_by_handler = false;
  std::size_t header_bytes = 0;  // every head and trailer line so far

  std::string body;
  bool body_too_large = false;
  std::string pending;  // received, not yet handed over
  bool busy = false;    // a piece is with the coroutine; the transfer is paused meanwhile

  bool done = false;
  bool stalled = false;
  CURLcode result = CURLE_OK;
  Clock::time_point last_activity;

  asio::steady_timer wake;
  asio::steady_timer stall_timer;
};

class MultiDriver : public std::enable_shared_from_this<MultiDriver> {
 public:
  MultiDriver(asio::io_context& io, std::chrono::milliseconds stall_limit);
  MultiDriver(const MultiDriver&) = delete;
  MultiDriver& operator=(const MultiDriver&) = delete;
  ~MultiDriver();

  const Strand& strand() const { return strand_; }

  // All of these run on the strand.
  void add(const std::shared_ptr<Transfer>& t);
  void remove(Transfer& t);
  // After the coroutine has dealt with a piece: take the next one.
  void resume(Transfer& t);

  // From any thread: ends the multi handle once pending work has run.
  void close();

  // Curl callbacks of one easy handle (the transfer is CURLOPT_PRIVATE).
  static size_t on_header(char* data, size_t size, size_t count, void* transfer);
  static size_t on_body(char* data, size_t size, size_t count, void* transfer);

 private:
  struct Watch;

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);

  void watch(curl_socket_t fd, int what);
  void arm(const std::shared_ptr<Watch>& w, bool read);
  void action(curl_socket_t fd, int flags);
  void after_action();
  static void hand_over(Transfer& t);
  void finish(Transfer& t, CURLcode code);
  void arm_stall(const std::shared_ptr<Transfer>& t, Clock::duration wait);
  void shut();

  Strand strand_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::chrono::milliseconds stall_limit_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::set<Transfer*> transfers_;
  bool closed_ = false;
};

}  // namespace launcher::webapi::detail
