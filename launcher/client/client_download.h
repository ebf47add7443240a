#pragma once

#include <asio/awaitable.hpp>
#include <vector>

#include "launcher/app/host.h"
#include "launcher/app/json.h"
#include "launcher/app/shared_types.h"

namespace launcher {

// Fetches the files one after another into the game folder, with progress,
// the speed limit and pause; answers success, paused or the failed file.
asio::awaitable<Json> download_client_files(std::vector<FileToDownload> files, Context& ctx);

}  // namespace launcher
