#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher {

// Reads a whole file; the error is the system error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces a file's content so that a reader sees either the old or the new
// content, never a part: the bytes go to a temporary file in the same
// folder, which is then renamed over the target.
Result<> replace_file_content(const std::filesystem::path& path, std::string_view content);

// Writes a file's new content over the old in place (the file must exist),
// for a file whose folder takes no new entry: a reader may see a part.
Result<> overwrite_file_content(const std::filesystem::path& path, std::string_view content);

}  // namespace launcher
