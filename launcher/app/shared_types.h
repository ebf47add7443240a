#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "launcher/app/arg_decoder.h"

namespace launcher {

// One client file as the manifest publishes it.
struct ClientFileInfo {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;

  static constexpr auto members = std::tuple{
      member("path", &ClientFileInfo::path),
      member("sha256", &ClientFileInfo::sha256),
      member("size", &ClientFileInfo::size),
  };
};

// One file to fetch into the game folder.
struct FileToDownload {
  std::string path;
  std::string url;
  std::uint64_t size = 0;

  static constexpr auto members = std::tuple{
      member("path", &FileToDownload::path),
      member("url", &FileToDownload::url),
      member("size", &FileToDownload::size),
  };
};

// One add-on offered to the add-on commands; the page may also send it as
// the array [name, version, folder, url].
struct AddonInfo {
  std::string name;
  std::string version;
  std::string folder;
  std::string url;

  static constexpr bool accepts_array_form = true;
  static constexpr auto members = std::tuple{
      member("name", &AddonInfo::name),
      member("version", &AddonInfo::version),
      member("folder", &AddonInfo::folder),
      member("url", &AddonInfo::url),
  };
};

}  // namespace launcher
