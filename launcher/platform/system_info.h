#pragma once

#include <string>

namespace launcher::platform {

// The operating system as the log and the diagnostics name it, e.g.
// "Linux 6.1.0-18-amd64" (kernel name and release).
std::string system_description();

}  // namespace launcher::platform
