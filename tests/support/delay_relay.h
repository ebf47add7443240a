#pragma once

// A TCP relay on 127.0.0.1 in front of servers across a link: it holds every
// chunk for half the round trip in each direction, and stalls or resets
// connections on command. The kernel has no netem here; this stands in for it.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::test {

class DelayRelay {
 public:
  struct Route {
    std::string host;  // where the relay forwards to
    int port = 0;
    bool plain_http = false;  // only plain HTTP bodies can be corrupted
  };

  // One listening port per route, in the same order.
  static Result<std::unique_ptr<DelayRelay>> start(const std::vector<Route>& routes, std::chrono::milliseconds rtt);
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;
  ~DelayRelay();

  int port(std::size_t route) const { return ports_.at(route); }

  // Controls, callable from any thread but the relay's own; each has taken
  // effect when it returns.
  void set_rtt(std::chrono::milliseconds rtt);
  void stall(std::chrono::milliseconds duration);
  void cut();
  void cut_after(std::uint64_t bytes, int times);
  void cut_every(std::uint64_t bytes);
  void corrupt_body(int times);
  std::size_t connections() const { return accepted_; }

 private:
  class Connection;
  friend class Connection;

  DelayRelay() = default;
  void accept_next(std::size_t route);
  void start_connection(std::size_t route, asio::ip::tcp::socket client);
  template <class F>
  void on_relay_thread(F work);

  // Everything below is touched only on the relay's thread.
  asio::io_context io_;
  std::vector<Route> routes_;
  std::vector<asio::ip::tcp::acceptor> acceptors_;
  std::vector<int> ports_;
  std::unordered_set<std::shared_ptr<Connection>> open_;
  std::chrono::steady_clock::duration one_way_{};
  std::chrono::steady_clock::time_point stalled_until_{};
  std::uint64_t cut_after_bytes_ = 0;
  int cut_after_left_ = 0;
  std::uint64_t cut_every_bytes_ = 0;
  int corrupt_left_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace launcher::test
