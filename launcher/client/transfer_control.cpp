/*
 * Defines the process-wide download controls, which start with no limit and no pause.
 */
#include "launcher/client/transfer_control.h"

namespace launcher {

std::atomic<std::uint64_t> SpeedLimit{0};
std::atomic<bool> PauseRequested{false};

}  // namespace launcher
