#pragma once

// The files of a folder to publish: listed in a fixed order and hashed on
// every core.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/result.h"

namespace launcher::publish {

struct PublishedFile {
  std::string path;  // relative, "/"-separated, as published
  std::filesystem::path source;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits once hashed
};

// Every regular file under folder, sorted by path byte by byte, each path
// checked to be publishable. A link or a special file is refused: what a
// release holds must not depend on where a link points.
Result<std::vector<PublishedFile>> list_files(const std::filesystem::path& folder);

// Fills in every file's digest, the files shared out over the cores; the
// first file that cannot be read ends it.
Result<> hash_files(std::vector<PublishedFile>& files);

}  // namespace launcher::publish
