#include "launcher/webapi/curl_multi_driver.h"

#include <poll.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <cctype>
#include <charconv>

namespace launcher::webapi::detail {

namespace {

// The most we take into memory before the coroutine has written it.
constexpr std::size_t kPieceLimit = std::size_t{256} << 10;

// Head and trailer lines of one request, its redirects included. Real heads
// take a few KiB; curl keeps every line it passes on, and trailer lines after
// a chunked body would otherwise come without end.
constexpr std::size_t kHeaderLimit = std::size_t{256} << 10;

constexpr long kHostConnections = 6;

// curl follows any 3xx head that carries a Location with something in it;
// every other head is the answer.
bool is_followed_redirect(long status, const std::optional<std::string>& location) {
  return status / 100 == 3 && location && !location->empty();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

long parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  return code;
}

bool ready_now(curl_socket_t fd, bool read) {
  pollfd p{.fd = fd, .events = static_cast<short>(read ? POLLIN : POLLOUT), .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

struct MultiDriver::Watch {
  Watch(const Strand& strand, curl_socket_t socket) : desc(strand, socket), fd(socket) {}
  asio::posix::stream_descriptor desc;  // never owns the fd: curl closes it
  curl_socket_t fd;
  int what = 0;
  bool closed = false;
  bool reading = false;
  bool writing = false;
};

MultiDriver::MultiDriver(asio::io_context& io, std::chrono::milliseconds stall_limit)
    : strand_(asio::make_strand(io)), multi_(curl_multi_init()), timer_(strand_), stall_limit_(stall_limit) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MultiDriver::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MultiDriver::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // As browsers do: at most six HTTP/1.1 connections to one host, while
  // HTTP/2 multiplexes every transfer on one.
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kHostConnections);
  // Curl's own cache size follows the transfers added at the moment: when
  // most are between files, it would close idle connections the next file
  // then has to open again.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kHostConnections);
}

MultiDriver::~MultiDriver() {
  // Only when the runtime stopped before close() could run.
  closed_ = true;
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [fd, w] : watches_) {
    asio::error_code ignored;
    w->desc.release();
  }
}

void MultiDriver::close() {
  asio::post(strand_, [self = shared_from_this()] { self->shut(); });
}

void MultiDriver::shut() {
  closed_ = true;
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  for (auto& [fd, w] : watches_) {
    w->closed = true;
    w->desc.release();
  }
  watches_.clear();
  timer_.cancel();
}

void MultiDriver::add(const std::shared_ptr<Transfer>& t) {
  t->last_activity = Clock::now();
  transfers_.insert(t.get());
  if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
    transfers_.erase(t.get());
    t->done = true;
    t->result = CURLE_FAILED_INIT;
    return;
  }
  arm_stall(t, stall_limit_);
}

void MultiDriver::remove(Transfer& t) {
  if (t.done) return;
  t.done = true;
  t.stall_timer.cancel();
  transfers_.erase(&t);
  curl_multi_remove_handle(multi_, t.easy);
}

void MultiDriver::finish(Transfer& t, CURLcode code) {
  if (t.done) return;
  remove(t);
  t.result = code;
  t.wake.cancel();
}

void MultiDriver::resume(Transfer& t) {
  t.busy = false;
  t.last_activity = Clock::now();
  // Curl hands back what it held while paused, from inside this call.
  if (!t.done) curl_easy_pause(t.easy, CURLPAUSE_CONT);
  after_action();
}

void MultiDriver::hand_over(Transfer& t) {
  t.busy = true;
  if (!t.done) curl_easy_pause(t.easy, CURLPAUSE_RECV);
  t.wake.cancel();
}

void MultiDriver::arm_stall(const std::shared_ptr<Transfer>& t, Clock::duration wait) {
  t->stall_timer.expires_after(wait);
  t->stall_timer.async_wait(
      asio::bind_executor(strand_, [self = shared_from_this(), weak = std::weak_ptr<Transfer>(t)](asio::error_code ec) {
        auto t = weak.lock();
        if (ec || !t || t->done || self->closed_) return;
        // Time spent paused by us while the piece is written is not a stall.
        if (t->busy) t->last_activity = Clock::now();
        const auto idle = Clock::now() - t->last_activity;
        if (idle >= self->stall_limit_) {
          t->stalled = true;
          self->finish(*t, CURLE_OPERATION_TIMEDOUT);
          return;
        }
        self->arm_stall(t, self->stall_limit_ - idle);
      }));
}

void MultiDriver::action(curl_socket_t fd, int flags) {
  if (closed_) return;
  int running = 0;
  curl_multi_socket_action(multi_, fd, flags, &running);
  after_action();
}

void MultiDriver::after_action() {
  if (closed_) return;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const CURLcode code = msg->data.result;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    if (t != nullptr) finish(*t, code);
  }
  for (Transfer* t : transfers_) {
    if (!t->pending.empty() && !t->busy) hand_over(*t);
  }
}

int MultiDriver::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<MultiDriver*>(self)->watch(fd, what);
  return 0;
}

void MultiDriver::watch(curl_socket_t fd, int what) {
  auto found = watches_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found != watches_.end()) {
      found->second->closed = true;
      found->second->desc.release();
      watches_.erase(found);
    }
    return;
  }
  if (closed_) return;
  if (found == watches_.end()) found = watches_.emplace(fd, std::make_shared<Watch>(strand_, fd)).first;
  const std::shared_ptr<Watch> w = found->second;
  w->what = what;
  arm(w, true);
  arm(w, false);
}

void MultiDriver::arm(const std::shared_ptr<Watch>& w, bool read) {
  bool& waiting = read ? w->reading : w->writing;
  const int wanted = read ? CURL_POLL_IN : CURL_POLL_OUT;
  if (waiting || w->closed || (w->what & wanted) == 0) return;
  waiting = true;
  auto ready = [self = shared_from_this(), w, read](asio::error_code ec) {
    (read ? w->reading : w->writing) = false;
    if (w->closed || self->closed_ || ec == asio::error::operation_aborted) return;
    self->action(w->fd, ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
    self->arm(w, read);
  };
  // asio's reactor reports edges; data curl left unread would raise none.
  if (ready_now(w->fd, read)) {
    asio::post(strand_, [ready = std::move(ready)]() mutable { ready(asio::error_code()); });
  } else {
    w->desc.async_wait(read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
                       asio::bind_executor(strand_, std::move(ready)));
  }
}

int MultiDriver::on_timer(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<MultiDriver*>(self_ptr);
  if (timeout_ms < 0 || self->closed_) {
    self->timer_.cancel();
    return 0;
  }
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait(asio::bind_executor(self->strand_, [self = self->shared_from_this()](asio::error_code ec) {
    if (!ec) self->action(CURL_SOCKET_TIMEOUT, 0);
  }));
  return 0;
}

size_t MultiDriver::on_header(char* data, size_t size, size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  t.header_bytes += length;
  if (t.header_bytes > kHeaderLimit) return 0;
  if (t.head_done) return length;  // trailers
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t.head.headers.clear();
    t.head.status = parse_status(line);
    return length;
  }
  if (!line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name(trim(line.substr(0, colon)));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    t.head.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    return length;
  }
  // The blank line after a head: an interim or redirect head is not the answer.
  const long status = t.head.status;
  if (status / 100 == 1) return length;
  if (is_followed_redirect(status, t.head.header("location"))) {
    t.saw_redirect = true;
    return length;
  }
  t.head_done = true;
  t.head.reason = std::string(reason_phrase(status));
  long version = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
    t.head.multiplexed = version >= CURL_HTTP_VERSION_2_0;
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    t.head.effective_url = effective;
  }
  if (t.on_head && !t.on_head(t.head)) {
    t.ended_by_handler = true;
    return 0;
  }
  // Room for a whole document at once, rather than growing it step by step.
  if (!t.streamed) {
    const auto announced = t.head.header("content-length");
    std::size_t size = 0;
    if (announced &&
        std::from_chars(announced->data(), announced->data() + announced->size(), size).ec == std::errc() &&
        size <= t.body_limit) {
      t.body.reserve(size);
    }
  }
  return length;
}

size_t MultiDriver::on_body(char* data, size_t size, size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  const size_t length = size * count;
  t.last_activity = Clock::now();
  if (!t.streamed) {
    if (length > t.body_limit - t.body.size()) {
      t.body_too_large = true;
      return 0;
    }
    if (t.body.empty()) {
      // A large document is received once, not copied at every doubling.
      curl_off_t announced = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0) t.body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), t.body_limit));
    }
    t.body.append(data, length);
    return length;
  }
  // Left with curl until the coroutine has written what it holds.
  if (t.busy || t.pending.size() >= kPieceLimit) return CURL_WRITEFUNC_PAUSE;
  t.pending.append(data, length);
  return length;
}

}  // namespace launcher::webapi::detail
