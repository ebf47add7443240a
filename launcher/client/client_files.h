#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launcher {

// One client file as the manifest publishes it.
struct ClientFileInfo {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

// One file to fetch into the game folder.
struct FileToDownload {
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // as the manifest publishes it: checked as the file streams
};

}  // namespace launcher
