/*
 * Accepts connections on loopback ports, opens one upstream for each and passes bytes both ways
 * after a delay. In each direction a read queues a chunk stamped with its due time, a write waits
 * for that time and sends it, and the finished write starts the next read and write. One thread
 * runs all of this, so connection state needs no locks; the public controls post their change to
 * that thread and wait for it. A connection ends either by an orderly close once both sides have
 * finished or by a reset.
 */
#include "tests/support/delay_relay.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <deque>
#include <future>
#include <optional>

#include "tests/support/body_corrupter.h"

namespace launcher::test {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kReadSize = 64 * 1024;
// Enough for 100 Mbit/s over a 50 ms round trip several times over; past it
// the relay stops reading, so TCP back-pressure reaches the sender.
constexpr std::size_t kMaxQueued = 4 * 1024 * 1024;
// A cut waits this long at most for the client to take the bytes it was
// allowed, so that it sees exactly that many before the reset.
constexpr auto kDrainBeforeCut = 1s;

struct Chunk {
  std::vector<char> bytes;
  std::size_t written = 0;
  Clock::time_point due;
};

void reset(tcp::socket& socket) {
  if (!socket.is_open()) return;
  asio::error_code ignored;
  // Linger with a zero timeout makes close send a reset and drop unsent data, where a plain close
  // would look like a normal end.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace

// Pending handlers hold a shared pointer to the connection, so it outlives its removal from
// `open_`; they test `closed_` before touching the sockets again.
class DelayRelay::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(DelayRelay& relay, tcp::socket client, bool plain_http)
      : relay_(relay),
        client_(std::move(client)),
        server_(relay.io_),
        up_{client_, server_, asio::steady_timer(relay.io_), false},
        down_{server_, client_, asio::steady_timer(relay.io_), true} {
    if (plain_http) corrupter_.emplace();
    // A limited cut takes precedence over the repeating one. After cut_after(1000, 2) the next two
    // connections are cut at 1000 bytes, and the third falls back to the repeating limit, if one
    // is set.
    if (relay_.cut_after_left_ > 0) {
      --relay_.cut_after_left_;
      cut_at_ = relay_.cut_after_bytes_;
    } else if (relay_.cut_every_bytes_ > 0) {
      cut_at_ = relay_.cut_every_bytes_;
    }
  }

  void start(const tcp::endpoint& upstream) {
    server_.async_connect(upstream, [self = shared_from_this()](const asio::error_code& error) {
      if (self->closed_) return;
      if (error) return self->reset_both();
      asio::error_code ignored;
      // Without this, small writes could wait for earlier data to be acknowledged, which would add
      // to the delay being simulated.
      self->client_.set_option(tcp::no_delay(true), ignored);
      self->server_.set_option(tcp::no_delay(true), ignored);
      self->read(self->up_);
      self->read(self->down_);
    });
  }

  // From now on this connection is cut after `bytes` more to the client.
  void cut_in(std::uint64_t bytes) {
    // A limit already set stands. With 5000 bytes sent so far and 1000 more allowed, the cut falls
    // at 6000.
    if (!cut_at_) cut_at_ = to_client_ + bytes;
  }

  void reset_both() {
    if (closed_) return;
    // Set first, so that the handlers cancelled below find the connection closed and a second call
    // does nothing. The erase at the end is what lets the loops over `open_` finish.
    closed_ = true;
    reset(client_);
    reset(server_);
    up_.timer.cancel();
    down_.timer.cancel();
    relay_.open_.erase(shared_from_this());
  }

 private:
  // The `reading` and `writing` flags allow one outstanding operation of each kind; `queued`
  // counts the full size of every chunk not yet completely written.
  struct Direction {
    tcp::socket& from;
    tcp::socket& to;
    asio::steady_timer timer;
    bool to_client;
    std::deque<Chunk> queue{};
    std::size_t queued = 0;
    bool reading = false;
    bool writing = false;
    bool ended = false;  // the sender closed its side
    bool shut = false;   // and the receiver has been told
    std::vector<char> buffer = std::vector<char>(kReadSize);
  };

  void read(Direction& d) {
    // The limit is tested before a read, so the queue can pass it by less than one buffer. `sent`
    // calls here again once there is room.
    if (closed_ || d.reading || d.ended || d.queued >= kMaxQueued) return;
    d.reading = true;
    d.from.async_read_some(asio::buffer(d.buffer),
                           [self = shared_from_this(), &d](const asio::error_code& error, std::size_t n) {
                             d.reading = false;
                             if (self->closed_) return;
                             if (error == asio::error::eof) {
                               // Only this direction has ended. What is queued still goes out, and
                               // the other direction carries on.
                               d.ended = true;
                               return self->write(d);
                             }
                             if (error) return self->reset_both();
                             self->take(d, n);
                             self->write(d);
                             self->read(d);
                           });
  }

  // Copies the bytes out, as the buffer is used again by the next read. The due time is fixed on
  // arrival, so chunks read 1 ms apart also fall due 1 ms apart instead of adding up their delays.
  void take(Direction& d, std::size_t n) {
    Chunk chunk{.bytes = std::vector<char>(d.buffer.begin(), d.buffer.begin() + static_cast<std::ptrdiff_t>(n)),
                .due = Clock::now() + relay_.one_way_};
    if (corrupter_ && d.to_client) {
      corrupter_->server_bytes(chunk.bytes, [this] {
        if (relay_.corrupt_left_ <= 0) return false;
        --relay_.corrupt_left_;
        return true;
      });
    } else if (corrupter_) {
      corrupter_->client_bytes(std::string_view(chunk.bytes.data(), chunk.bytes.size()));
    }
    d.queued += n;
    d.queue.push_back(std::move(chunk));
  }

  void write(Direction& d) {
    if (closed_ || d.writing) return;
    if (d.queue.empty()) {
      // The end of stream is passed on only after the queue is empty, so the receiver gets every
      // byte before it.
      if (d.ended && !d.shut) finish(d);
      return;
    }
    Chunk& front = d.queue.front();
    // A stall that begins while a chunk waits holds it too: the time is checked again on waking.
    const auto due = std::max(front.due, relay_.stalled_until_);
    if (Clock::now() < due) {
      // The flag covers the timer wait too; otherwise a newly read chunk would set the timer again
      // and cancel the wait.
      d.writing = true;
      d.timer.expires_at(due);
      d.timer.async_wait([self = shared_from_this(), &d](const asio::error_code&) {
        d.writing = false;
        self->write(d);
      });
      return;
    }
    std::size_t n = front.bytes.size() - front.written;
    // With a cut at 10000 and 9000 sent, a 4000-byte chunk is trimmed to 1000. The subtraction
    // can't wrap, because `sent` stops writing as soon as the cut is reached.
    if (d.to_client && cut_at_) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *cut_at_ - to_client_));
    d.writing = true;
    // The buffer stays valid while more chunks arrive: adding to the back of a deque doesn't move
    // its elements.
    asio::async_write(d.to, asio::buffer(front.bytes.data() + front.written, n),
                      [self = shared_from_this(), &d](const asio::error_code& error, std::size_t written) {
                        d.writing = false;
                        if (self->closed_) return;
                        if (error) return self->reset_both();
                        self->sent(d, written);
                      });
  }

  void sent(Direction& d, std::size_t written) {
    Chunk& front = d.queue.front();
    front.written += written;
    if (front.written == front.bytes.size()) {
      d.queued -= front.bytes.size();
      d.queue.pop_front();
    }
    if (d.to_client) to_client_ += written;
    if (d.to_client && cut_at_ && to_client_ >= *cut_at_) return cut_when_drained(Clock::now() + kDrainBeforeCut);
    read(d);
    write(d);
  }

  // The reset throws away what the kernel has not yet delivered, so it
  // waits until the client has taken every byte it was allowed.
  void cut_when_drained(Clock::time_point give_up) {
    int unsent = 0;
    if (closed_) return;
    // SIOCOUTQ gives the bytes left in the socket's send queue. If it can't be read, the reset
    // comes at once.
    if (::ioctl(client_.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent == 0 || Clock::now() > give_up) {
      return reset_both();
    }
    // Keeps `write` from sending bytes past the cut, or using this timer, while the queue drains.
    down_.writing = true;
    down_.timer.expires_after(1ms);
    down_.timer.async_wait(
        [self = shared_from_this(), give_up](const asio::error_code&) { self->cut_when_drained(give_up); });
  }

  // Closes one half; when both are done the sockets are closed without linger, so neither peer
  // sees a reset from here.
  void finish(Direction& d) {
    d.shut = true;
    asio::error_code ignored;
    d.to.shutdown(tcp::socket::shutdown_send, ignored);
    if (up_.shut && down_.shut) {
      closed_ = true;
      client_.close(ignored);
      server_.close(ignored);
      relay_.open_.erase(shared_from_this());
    }
  }

  DelayRelay& relay_;
  tcp::socket client_;
  tcp::socket server_;
  Direction up_;
  Direction down_;
  std::optional<BodyCorrupter> corrupter_;
  std::uint64_t to_client_ = 0;
  std::optional<std::uint64_t> cut_at_;
  bool closed_ = false;
};

Result<std::unique_ptr<DelayRelay>> DelayRelay::start(const std::vector<Route>& routes, std::chrono::milliseconds rtt) {
  std::unique_ptr<DelayRelay> relay(new DelayRelay());
  relay->routes_ = routes;
  // Whole milliseconds are halved, so an rtt of 25 ms gives 12 ms each way.
  relay->one_way_ = rtt / 2;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    asio::error_code error;
    tcp::acceptor acceptor(relay->io_);
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(local.protocol(), error);
    if (!error) acceptor.bind(local, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return failure("the relay cannot listen on 127.0.0.1: " + error.message());
    relay->ports_.push_back(acceptor.local_endpoint().port());
    relay->acceptors_.push_back(std::move(acceptor));
  }
  // Accepting starts once every route has its port, so a failure above returns with no accept
  // pending.
  for (std::size_t i = 0; i < routes.size(); ++i) relay->accept_next(i);
  relay->thread_ = std::thread([io = &relay->io_] {
    // Kept running while idle, so that controls posted to it always run.
    auto busy = asio::make_work_guard(*io);
    io->run();
  });
  return relay;
}

DelayRelay::~DelayRelay() {
  // A start that failed before the thread ran has nothing open.
  if (!thread_.joinable()) return;
  on_relay_thread([this] {
    for (auto& acceptor : acceptors_) acceptor.close();
    while (!open_.empty()) (*open_.begin())->reset_both();
  });
  // The work guard keeps run() from returning by itself, so the join would hang without this stop.
  io_.stop();
  thread_.join();
}

// Capturing by reference works because the caller blocks until the work is done. Called on the
// relay's own thread it would wait for itself for ever.
template <class F>
void DelayRelay::on_relay_thread(F work) {
  std::promise<void> done;
  asio::post(io_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void DelayRelay::accept_next(std::size_t route) {
  acceptors_[route].async_accept([this, route](const asio::error_code& error, tcp::socket client) {
    // Closing the acceptor aborts the pending accept, which ends the chain; after other errors it
    // goes on.
    if (error == asio::error::operation_aborted) return;
    if (!error) start_connection(route, std::move(client));
    accept_next(route);
  });
}

void DelayRelay::start_connection(std::size_t route, tcp::socket client) {
  ++accepted_;
  auto connection = std::make_shared<Connection>(*this, std::move(client), routes_[route].plain_http);
  open_.insert(connection);
  // The host has to be a numeric IPv4 address, as no name is looked up.
  const tcp::endpoint upstream(asio::ip::make_address_v4(routes_[route].host),
                               static_cast<asio::ip::port_type>(routes_[route].port));
  connection->start(upstream);
}

void DelayRelay::set_rtt(std::chrono::milliseconds rtt) {
  // Chunks already queued keep the due time they were given.
  on_relay_thread([this, rtt] { one_way_ = rtt / 2; });
}

void DelayRelay::stall(std::chrono::milliseconds duration) {
  // Taking the later time means that a 100 ms stall can't shorten a 500 ms one under way.
  on_relay_thread([this, duration] { stalled_until_ = std::max(stalled_until_, Clock::now() + duration); });
}

void DelayRelay::cut() {
  on_relay_thread([this] {
    while (!open_.empty()) (*open_.begin())->reset_both();
  });
}

void DelayRelay::cut_after(std::uint64_t bytes, int times) {
  // Applies to connections accepted from now on; open ones keep their limits.
  on_relay_thread([this, bytes, times] {
    cut_after_bytes_ = bytes;
    cut_after_left_ = times;
  });
}

void DelayRelay::cut_every(std::uint64_t bytes) {
  on_relay_thread([this, bytes] {
    cut_every_bytes_ = bytes;
    // Zero ends the cuts for new connections, while limits already given to open ones stay.
    if (bytes == 0) return;
    for (const auto& connection : open_) connection->cut_in(bytes);
  });
}

void DelayRelay::corrupt_body(int times) {
  // Replaces what was left of the count, which all plain HTTP connections share.
  on_relay_thread([this, times] { corrupt_left_ = times; });
}

}  // namespace launcher::test
