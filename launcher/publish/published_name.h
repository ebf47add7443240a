#pragma once

// The names a release may publish. A client file's path is at once a name in
// a ZIP archive, the tail of a download URL (the launcher appends it to the
// base URL as it stands) and a path on the player's Windows file system, so
// it must be something all three carry unchanged.

#include <span>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher::publish {

// Nothing when path ("/"-separated, relative) can be published; otherwise
// why not, naming the path.
Result<> check_published_path(std::string_view path);

// The same for one folder or file name without separators (an add-on folder).
Result<> check_published_name(std::string_view name);

// Refuses two paths that Windows would take for the same file (its names
// ignore case, here ASCII letters' case).
Result<> check_distinct_on_windows(std::span<const std::string> paths);

}  // namespace launcher::publish
