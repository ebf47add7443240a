#pragma once

// The folder walk over an open folder, shared by walk_folder and the
// link-safe tree deletion of file_tree.cpp.

#include "launcher/platform/folder_walk.h"

namespace launcher::platform {

// fd: a folder opened for reading; it stays open and its own.
OsResult<> walk_folder_fd(int fd, const EntryVisitor& visit);

}  // namespace launcher::platform
