/*
 * Describes the running kernel and the machine's memory, with a plain fallback when a call fails.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include "launcher/platform/system_info.h"

namespace launcher::platform {

std::string system_description() {
  utsname names{};
  if (::uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 for an unknown value, which the unsigned casts would turn into a huge
  // number.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace launcher::platform
