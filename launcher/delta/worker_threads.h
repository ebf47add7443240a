#pragma once

#include <functional>

namespace launcher::delta {

// Threads for hashing and scanning: the count asked for, or with 0 one per
// core (at most eight, beyond which the disk is the limit); at least one.
unsigned worker_threads(unsigned requested);

// Runs work(0) .. work(count - 1) at once, work(0) on the calling thread,
// and returns when all have. A thread that cannot be started leaves its
// index to the calling thread, so every index runs.
void run_indexed(unsigned count, const std::function<void(unsigned)>& work);

}  // namespace launcher::delta
