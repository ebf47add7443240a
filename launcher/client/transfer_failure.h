#pragma once

#include <string>

namespace launcher {

// Why a download stopped short. What the player reads about it is worded
// by the command layer.
struct TransferFailure {
  enum class Reason {
    busy,                 // another download is writing into the same place
    bad_file_name,        // the URL names no file that may be written
    outside_game_folder,  // the file's path leads out of the game folder
    unasked_part,         // a success status, but not the part that was asked for
    http_status,          // an error status, in `status`
    transfer,             // the request or the file failed, described in `description`
    checksum_mismatch,    // the file came whole, and not as published (twice, where it is fetched again)
    no_space,             // the file system lacks room, as `description` tells the player
  };

  Reason reason;
  long status = 0;
  std::string description;  // the HTTP failure description or the system error text
};

}  // namespace launcher
