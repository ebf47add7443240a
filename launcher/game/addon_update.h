#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "launcher/app/host.h"
#include "launcher/client/resumable_fetch.h"

namespace launcher {

struct AddonUpdateFailure {
  enum class Reason {
    bad_folder_name,    // not a single folder name
    unasked_part,       // the server sent part of a file nobody asked for
    failed,             // the download, the file or the unpacking failed, as `text` says
    http_status,        // the server kept answering `status`, which asks for a retry
    unpacking_broke,    // the unpacking ended abnormally, with `text` as the exception's
    not_in_archive,     // the archive holds neither the add-on's folder nor files of its own
    checksum_mismatch,  // twice in a row, the archive was not the one of the published digest
  };
  Reason reason;
  std::string text;
  long status = 0;
};

// Downloads the add-on's archive from url into the temporary folder, after
// a broken connection too (resumable_fetch.h), and puts it in place of the
// add-on's folder in Interface/AddOns of the game folder (addon_install.h).
// With a published digest (sha256), an archive of another is never unpacked.
asio::awaitable<std::expected<void, AddonUpdateFailure>> update_addon(std::string game_folder, std::string url,
                                                                      std::string folder,
                                                                      std::optional<std::string> sha256,
                                                                      std::function<void(const RetryNotice&)> on_retry,
                                                                      Context& ctx);

}  // namespace launcher
