#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "launcher/app/host.h"

namespace launcher {

struct AddonUpdateFailure {
  enum class Reason {
    bad_folder_name,  // not a single folder name
    unasked_part,     // the server sent part of a file nobody asked for
    failed,           // the download, the file or the unpacking failed, as `text` says
    unpacking_broke,  // the unpacking ended abnormally, with `text` as the exception's
  };
  Reason reason;
  std::string text;
};

// Downloads the add-on's archive from url into the temporary folder and
// unpacks it into Interface/AddOns of the game folder.
asio::awaitable<std::expected<void, AddonUpdateFailure>> update_addon(std::string game_folder, std::string url,
                                                                      std::string folder, Context& ctx);

}  // namespace launcher
