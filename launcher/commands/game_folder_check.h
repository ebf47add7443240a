#pragma once

#include <string>

#include "launcher/app/result.h"

namespace launcher {

// The game folder from the settings, or the player's text saying none is set.
Result<std::string> configured_game_folder();

}  // namespace launcher
