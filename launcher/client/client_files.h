#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace launcher {

// A file's block map as the manifest publishes it (docs/block-map.md): with
// it, a changed file is rebuilt from its older copy and only the blocks
// that differ are fetched. url is absolute.
struct BlockMapRef {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const BlockMapRef&) const = default;
};

// One client file as the manifest publishes it.
struct ClientFileInfo {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<BlockMapRef> blocks;
};

// One file to fetch into the game folder.
struct FileToDownload {
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // as the manifest publishes it: checked as the file streams
  std::optional<BlockMapRef> blocks;
};

}  // namespace launcher
