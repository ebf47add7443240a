#pragma once

#include <cstdint>
#include <string>

namespace launcher::platform {

// The operating system as the log and the diagnostics name it, e.g.
// "Linux 6.1.0-18-amd64" (kernel name and release).
std::string system_description();

// The machine's memory in bytes; 0 when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace launcher::platform
