#pragma once

// ZIP archives of published files, written with libzip so that the same
// files always make the same bytes: entries in the order given (callers
// sort them), one fixed time and mode on every entry, no extra fields.

#include <filesystem>
#include <span>
#include <string>

#include "launcher/app/result.h"

namespace launcher::publish {

struct ArchiveEntry {
  std::string name;  // "/"-separated, UTF-8
  std::filesystem::path source;
};

// Writes the archive at path (a new file). A file whose first bytes do not
// shrink under deflate (packed game data, pictures, sounds) is stored as it
// is: deflating it again would cost most of the time and save nothing.
Result<> write_archive(const std::filesystem::path& path, std::span<const ArchiveEntry> entries);

}  // namespace launcher::publish
