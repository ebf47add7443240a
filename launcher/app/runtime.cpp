/*
 * Starts worker threads that share one io_context and, on destruction, stops and joins them before
 * the blocking pool.
 */
#include "launcher/app/runtime.h"

#include <algorithm>

namespace launcher {

namespace {

unsigned worker_count(unsigned asked) {
  if (asked != 0) return asked;
  // hardware_concurrency may return 0 when the count is unknown; the minimum covers that too.
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(Options options)
    : keep_running_(asio::make_work_guard(io_)), blocking_(std::max(1u, options.blocking_threads)) {
  const unsigned count = worker_count(options.workers);
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  keep_running_.reset();
  // Makes run() return without waiting for pending work.
  io_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace launcher
