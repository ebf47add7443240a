#pragma once

// What the launcher asks of a path without opening it, and the changes it
// makes to names: rename, remove, make folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/platform/os_result.h"

namespace launcher::platform {

enum class FileKind { regular, folder, link, other };

struct FileInfo {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
  std::int64_t modified = 0;    // last write, whole seconds since 1970 (truncated toward the epoch)
  unsigned mode = 0;            // permission bits
  std::uint64_t allocated = 0;  // bytes it takes on the disk: a sparse file's holes take none
};

// Through links, as every reader of the player's folders goes.
OsResult<FileInfo> file_info(const char* path);
inline OsResult<FileInfo> file_info(const std::filesystem::path& path) { return file_info(path.c_str()); }
// file_info for many paths, one after another: the last folder stays open,
// so files listed folder by folder are found by name in it instead of by a
// walk from the root each time. One per thread.
class FileInfoReader {
 public:
  FileInfoReader() = default;
  FileInfoReader(const FileInfoReader&) = delete;
  FileInfoReader& operator=(const FileInfoReader&) = delete;
  ~FileInfoReader();

  OsResult<FileInfo> info(const std::string& path);

 private:
  std::string folder_;  // the folder of the last path
  int folder_fd_ = -1;
  int folder_error_ = 0;  // why it could not be opened
};

// The entry itself: a link is a link.
OsResult<FileInfo> link_info(const std::filesystem::path& path);
// True when something stands at path (links followed).
inline bool exists(const std::filesystem::path& path) { return file_info(path).has_value(); }
// True when this process may write to path.
bool is_writable(const std::filesystem::path& path);
// The text of the link at path.
OsResult<std::filesystem::path> read_link(const std::filesystem::path& path);

// Moves from over to in one step (within one file system).
OsResult<> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or link (never a folder).
OsResult<> remove_file(const std::filesystem::path& path);
// Creates the folder and its missing parents; a folder already there is no
// failure.
OsResult<> make_folders(const std::filesystem::path& path);

}  // namespace launcher::platform
