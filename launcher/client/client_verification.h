#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/app/shared_types.h"

namespace launcher {

using EmitEvent = std::function<void(std::string_view event, Json payload)>;

// Compares the files in game_folder with the manifest's list and gives the
// ones that are missing or differ, in list order, with the URLs to fetch them
// from. Emits "update-check-progress" every tenth entry and after the last.
// Blocks its thread for the whole pass.
std::vector<FileToDownload> verify_client_files(const std::vector<ClientFileInfo>& files, std::string_view base_url,
                                                std::string_view game_folder, const EmitEvent& emit);

}  // namespace launcher
