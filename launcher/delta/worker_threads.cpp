/*
 * Chooses a thread count and spreads an indexed job over threads, with the caller taking part.
 */
#include "launcher/delta/worker_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace launcher::delta {

unsigned worker_threads(unsigned requested) {
  if (requested > 0) return requested;
  // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that 1.
  return std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
}

void run_indexed(unsigned count, const std::function<void(unsigned)>& work) {
  std::vector<unsigned> left_over;
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (unsigned i = 1; i < count; ++i) {
      try {
        threads.emplace_back(work, i);
      } catch (const std::system_error&) {
        left_over.push_back(i);
      }
    }
    if (count > 0) work(0);
    // These run one after another, so work must not wait for another index. Leaving the block
    // joins the threads.
    for (const unsigned i : left_over) work(i);
  }
}

}  // namespace launcher::delta
