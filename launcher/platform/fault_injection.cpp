/*
 * Keeps the list of faults that tests have armed and answers, for an operation and a path, which
 * error to fake. An InjectedFault puts its entry on the list when built and takes it off when
 * destroyed. The atomic count mirrors the list's length, so callers can skip the lock while
 * nothing is armed; the list and its entries' counters are used only under the mutex.
 */
#include "launcher/platform/fault_injection.h"

#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace launcher::platform {

namespace fault_detail {

struct ArmedFault {
  FileOperation operation;
  std::string pattern;
  int error;
  bool short_first;
  bool kills = false;
  bool struck = false;
  unsigned hits = 0;
};

std::atomic<int> armed_count{0};

namespace {

std::mutex armed_mutex;
std::vector<ArmedFault*> armed_faults;  // guarded by armed_mutex

}  // namespace

// The first match in arming order decides, and later matches neither act nor count a hit. A
// short_write fault answers -1 on its first strike, then ENOSPC on each later one.
int strike(FileOperation operation, std::string_view path) {
  const std::string name(path);
  std::lock_guard lock(armed_mutex);
  for (auto* fault : armed_faults) {
    if (fault->operation != operation || ::fnmatch(fault->pattern.c_str(), name.c_str(), 0) != 0) continue;
    ++fault->hits;
    if (fault->kills) ::kill(::getpid(), SIGKILL);
    const bool partial = fault->short_first && !fault->struck;
    fault->struck = true;
    return partial ? -1 : fault->error;
  }
  return 0;
}

}  // namespace fault_detail

InjectedFault::InjectedFault(fault_detail::ArmedFault* armed) : armed_(armed) {
  std::lock_guard lock(fault_detail::armed_mutex);
  fault_detail::armed_faults.push_back(armed_);
  fault_detail::armed_count.fetch_add(1);
}

InjectedFault::InjectedFault(FileOperation operation, std::string pattern, int error)
    : InjectedFault(new fault_detail::ArmedFault{operation, std::move(pattern), error, false}) {}

InjectedFault InjectedFault::short_write(std::string pattern) {
  return InjectedFault(new fault_detail::ArmedFault{FileOperation::write, std::move(pattern), ENOSPC, true});
}

InjectedFault InjectedFault::kill_at(FileOperation operation, std::string pattern) {
  return InjectedFault(new fault_detail::ArmedFault{operation, std::move(pattern), 0, false, true});
}

// The moved-from object is left with null, so its destructor returns early and the entry is
// disarmed only once.
InjectedFault::InjectedFault(InjectedFault&& other) noexcept : armed_(std::exchange(other.armed_, nullptr)) {}

InjectedFault::~InjectedFault() {
  if (armed_ == nullptr) return;
  {
    std::lock_guard lock(fault_detail::armed_mutex);
    std::erase(fault_detail::armed_faults, armed_);
    fault_detail::armed_count.fetch_sub(1);
  }
  // Deleting after the lock is released is fine: the entry is off the list, and strike() holds
  // entry pointers only under the lock.
  delete armed_;
}

unsigned InjectedFault::hits() const {
  std::lock_guard lock(fault_detail::armed_mutex);
  return armed_->hits;
}

}  // namespace launcher::platform
