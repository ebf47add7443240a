#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "launcher/platform/file_info.h"
#include "launcher/platform/os_result.h"

namespace launcher::platform {

struct FolderEntry {
  std::string_view name;  // never "." or ".."
  FileKind kind;          // of the entry itself: a link is a link
};

// Returns false to end the walk early.
using EntryVisitor = std::function<bool(const FolderEntry&)>;

// Visits the entries of a folder (a link to one is followed) in listing
// order. The error is that of opening the folder, or of a listing that
// broke off after the entries already visited.
OsResult<> walk_folder(const std::filesystem::path& folder, const EntryVisitor& visit);

}  // namespace launcher::platform
