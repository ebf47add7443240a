#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace launcher {

// The asynchronous runtime: worker threads that run task commands on one
// io_context (network waits and timers hold no thread), and a separate pool
// for blocking disk work such as hashing and unpacking.
class Runtime {
 public:
  struct Options {
    unsigned workers = 0;  // 0: one per core, at least two
    unsigned blocking_threads = 8;
  };

  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking_pool() { return blocking_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Runs fn on the blocking pool and resumes the caller with its result (or
// its exception) once it is done.
//
// GCC 12 copies a temporary that lives across a co_await bit for bit and
// destroys it twice, which breaks any closure holding a string or a vector.
// fn therefore stays in this frame and only a pointer crosses to the pool;
// callers name a closure with such captures before awaiting it:
//   auto job = [files = std::move(files)] { ... };
//   co_await run_blocking(runtime, std::move(job));
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(Runtime& runtime, F fn) {
  using R = std::invoke_result_t<F&>;
  F* job = &fn;
  co_return co_await asio::co_spawn(
      runtime.blocking_pool(), [job]() -> asio::awaitable<R> { co_return (*job)(); }, asio::use_awaitable);
}

}  // namespace launcher
