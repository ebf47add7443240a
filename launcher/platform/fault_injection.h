#pragma once

// Failures a test makes file operations meet, chosen by operation and path,
// without a full disk or a special mount. Built into every build: arming
// is only possible from code linked with the launcher (no switch, file or
// variable reaches it), and while none is armed each operation pays one
// atomic load.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace launcher::platform {

namespace fault_detail {
struct ArmedFault;
}

enum class FileOperation { open, read, write, sync, rename, make_folder, remove };

class InjectedFault {
 public:
  // operation fails with error (ENOSPC, EIO, EACCES...) on every path that
  // matches pattern, a glob whose "*" also spans "/".
  InjectedFault(FileOperation operation, std::string pattern, int error);
  // A write to a matching path first lands half its bytes, then every
  // later write fails with ENOSPC: the disk filled up mid-file.
  static InjectedFault short_write(std::string pattern);
  // The process is killed (SIGKILL) as operation reaches a matching path,
  // before it is done: what a crash or a power cut at that step leaves.
  static InjectedFault kill_at(FileOperation operation, std::string pattern);
  InjectedFault(const InjectedFault&) = delete;
  InjectedFault& operator=(const InjectedFault&) = delete;
  InjectedFault(InjectedFault&& other) noexcept;
  InjectedFault& operator=(InjectedFault&&) = delete;
  ~InjectedFault();

  // How often the fault struck: a test can tell its path was taken.
  unsigned hits() const;

 private:
  explicit InjectedFault(fault_detail::ArmedFault* armed);
  fault_detail::ArmedFault* armed_;
};

namespace fault_detail {
extern std::atomic<int> armed_count;
// What an armed fault makes of operation on path: 0 to go on; otherwise the
// error to fail with, or -1 for a write that may land only part of its bytes.
int strike(FileOperation operation, std::string_view path);
}  // namespace fault_detail

// Whether a test armed any fault: a shortcut past the checked operations
// (such as a copy inside the system) is then not taken.
inline bool faults_armed() { return fault_detail::armed_count.load(std::memory_order_relaxed) != 0; }

// 0 when no armed fault matches; see fault_detail::strike.
inline int injected_error(FileOperation operation, std::string_view path) {
  if (fault_detail::armed_count.load(std::memory_order_relaxed) == 0) return 0;
  return fault_detail::strike(operation, path);
}

}  // namespace launcher::platform
