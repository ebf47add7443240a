/*
 * Runs coroutines on a two-worker runtime and blocks the calling test until each one ends. Events
 * emitted through the host are stored under a mutex, since they can come from a worker thread, and
 * are read back by name as copies in the order they arrived.
 */
#pragma once

// An in-process runtime and context for tests of the HTTP layer and the
// commands built on it.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/runtime.h"

namespace launcher::test {

class NetFixture {
 public:
  explicit NetFixture(Config config = {.stall_timeout_ms = 400}) : config_(std::move(config)) {
    host_.emit = [this](std::string_view name, Json payload) {
      std::lock_guard lock(events_mutex_);
      events_.emplace_back(std::string(name), std::move(payload));
    };
  }

  Context& ctx() { return ctx_; }
  Config& config() { return config_; }

  template <class T>
  T run(asio::awaitable<T> work) {
    // get() rethrows what the coroutine threw. Called from one of the runtime's own workers, it
    // would hold up that worker.
    return asio::co_spawn(runtime_.io(), std::move(work), asio::use_future).get();
  }

  std::vector<Json> events(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> found;
    for (const auto& [n, payload] : events_) {
      if (n == name) found.push_back(payload);
    }
    return found;
  }

 private:
  Runtime runtime_{{.workers = 2}};
  Config config_;
  Host host_;
  // Stays below runtime_, host_ and config_, because members are initialised in declaration order.
  Context ctx_{.runtime = runtime_, .host = host_, .config = config_};
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace launcher::test
