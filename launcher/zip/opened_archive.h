#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "launcher/app/result.h"
#include "launcher/platform/free_space.h"
#include "launcher/zip/extract_zip.h"
#include "launcher/zip/zip_reader.h"

namespace launcher::zip {

// The target's file system cannot take what unpacking writes.
struct NoRoom {
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

// An archive opened for unpacking: its file opened and its directory read
// once, for the checks before unpacking and for the unpacking itself.
class OpenedArchive {
 public:
  // Errors are the system's text for the file and the reader's for the
  // directory.
  static Result<OpenedArchive> open(const std::filesystem::path& archive);

  // What unpacking writes; sizes the archive's own bytes cannot hold are
  // refused as damage (see unpacked_size.h).
  Result<std::uint64_t> unpacked_size() const;

  // Whether target's file system lacks room for the unpacked size: nothing
  // when it has room, when its space cannot be measured (the writes' own
  // errors then still apply) or when the sizes are damaged.
  std::optional<NoRoom> no_room_in(const std::filesystem::path& target);

  // Writes every entry below target as extract_zip() does, then deletes
  // the archive.
  Result<> extract(const std::filesystem::path& target, const ExtractOptions& options);

 private:
  OpenedArchive(std::filesystem::path path, ZipReader reader) : path_(std::move(path)), reader_(std::move(reader)) {}

  // The target's space, measured once for the room check and the scratch
  // files.
  const platform::FreeSpace* space_of(const std::filesystem::path& target);

  std::filesystem::path path_;
  ZipReader reader_;
  std::optional<platform::FreeSpace> space_;
  bool space_measured_ = false;
};

}  // namespace launcher::zip
