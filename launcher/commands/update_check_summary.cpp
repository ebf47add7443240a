/*
 * Keeps the summary of the latest update check in one mutex-guarded slot, copied in and out, so
 * callers hold no reference into it.
 */
#include "launcher/commands/update_check_summary.h"

#include "launcher/app/thread_annotations.h"

namespace launcher {

namespace {

Mutex summary_mutex;
std::optional<UpdateCheckSummary> last_summary GUARDED_BY(summary_mutex);

}  // namespace

void remember_update_check(const UpdateCheckSummary& summary) {
  MutexLock lock(summary_mutex);
  last_summary = summary;
}

std::optional<UpdateCheckSummary> last_update_check() {
  MutexLock lock(summary_mutex);
  return last_summary;
}

}  // namespace launcher
