#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher::platform {

// Reads a whole file; the error is the system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Where writing to path lands: the end of the chain when path is a
// symbolic link (a relative link read from its own folder), path itself
// otherwise; the error is the system error text of a link loop.
Result<std::filesystem::path> final_link_target(const std::filesystem::path& path);

// Replaces a file's content so that a reader sees either the old or the new
// content, never a part: the bytes go to a temporary file
// "<name>.tmp-<pid>-<n>" beside the link's final target, which is then
// renamed over it, so a link stays a link and the file keeps its
// permissions. Temporaries of that name left by a process that no longer
// runs are deleted first.
Result<> replace_file_content(const std::filesystem::path& path, std::string_view content);

// Writes a file's new content over the old in place (the file must exist),
// for a file whose folder takes no new entry: a reader may see a part.
Result<> overwrite_file_content(const std::filesystem::path& path, std::string_view content);

}  // namespace launcher::platform
