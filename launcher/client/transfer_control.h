#pragma once

#include <atomic>
#include <cstdint>

namespace launcher {

// Download control, the only values commands share in memory. Downloads read
// both on every piece of data; get_settings/save_settings write the limit,
// pause_download raises the pause request and every download command clears
// it at its start.
extern std::atomic<std::uint64_t> SpeedLimit;  // bytes per second, 0 = none
extern std::atomic<bool> PauseRequested;

}  // namespace launcher
