#include <sys/utsname.h>

#include "launcher/platform/system_info.h"

namespace launcher::platform {

std::string system_description() {
  utsname names{};
  if (::uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace launcher::platform
