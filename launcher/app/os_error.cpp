/*
 * Words errno values through the standard generic category and appends the number itself.
 */
#include "launcher/app/os_error.h"

#include <cerrno>
#include <system_error>

namespace launcher {

std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace launcher
