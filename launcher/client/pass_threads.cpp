#include "launcher/client/pass_threads.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace launcher {

namespace {

// Beyond this, hashing waits on memory and disk rather than on cores.
constexpr unsigned kMaxPassThreads = 8;

}  // namespace

unsigned default_pass_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxPassThreads); }

void run_on_threads(unsigned count, const std::function<void()>& work) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(count > 1 ? count - 1 : 0);
    for (unsigned i = 1; i < count; ++i) {
      try {
        helpers.emplace_back(guarded);
      } catch (const std::system_error&) {
        break;  // fewer threads share the same work
      }
    }
    guarded();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher
