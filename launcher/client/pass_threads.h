#pragma once

#include <functional>

namespace launcher {

// The threads a verification pass may use: the cores there are, capped, at
// least one.
unsigned default_pass_threads();

// Runs work on count threads at once, the calling thread being one of them,
// and returns when every one has returned. The threads share out the work
// themselves (an atomic counter over the tasks). The first exception any of
// them threw is thrown again here once all are done.
void run_on_threads(unsigned count, const std::function<void()>& work);

}  // namespace launcher
