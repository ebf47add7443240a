#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace launcher::platform {

// Deletes the entry `name` of the folder `parent` with everything beneath
// it. No link is ever followed: a link is deleted itself and its target is
// left alone, the entry included. Folders without write permission are made
// writable first where the system allows it. An entry that is neither a
// folder nor a link fails with "not a directory". Stops at the first
// failure and gives its error number; what was deleted stays deleted.
std::expected<void, int> remove_folder_tree(const std::filesystem::path& parent, const std::string& name);

}  // namespace launcher::platform
