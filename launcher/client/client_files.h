#pragma once

#include <cstdint>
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
};

}  // namespace launcher
