#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/app/host.h"
#include "launcher/app/json.h"

namespace launcher {

// Downloads url into dest_dir, continuing from what the destination already
// holds; answers success, paused or the failure. A destination that another
// download is writing is refused.
asio::awaitable<Json> download_resumable(std::string url, std::string dest_dir, Context& ctx);

// The file name a URL gives: everything after its last "/", verbatim.
// Nothing for a name that would lead out of the folder.
std::optional<std::string> file_name_from_url(std::string_view url);

// The size after the last "/" of a content-range value, 0 when unknown.
std::uint64_t content_range_total(std::string_view value);

}  // namespace launcher
