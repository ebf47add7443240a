#pragma once

#include <string>

namespace launcher {

// "No such file or directory (os error 2)": the form every answer uses when
// it passes on a failed system call.
std::string system_error_text(int code);

// The same for the calling thread's current errno.
std::string last_system_error_text();

}  // namespace launcher
