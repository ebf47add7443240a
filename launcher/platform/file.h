#pragma once

// The one handle to an open file or folder. Every read and write of the
// player's folders and of the launcher's own files goes through it, so the
// rule of player_links.h, the write loop and the test faults of
// fault_injection.h hold everywhere. Errors carry the system's error number.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "launcher/platform/file_info.h"
#include "launcher/platform/os_result.h"

namespace launcher::platform {

enum class OpenFor {
  reading,
  replacing,  // created, or truncated where it stands (links as player_links.h says)
  rewriting,  // an existing file only, truncated
  appending,  // an existing file only, written at its end
  updating,   // an existing file only, read and written in place at given offsets
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static OsResult<File> open(const std::filesystem::path& path, OpenFor purpose);
  // A file of the launcher's own at path, created or truncated, never
  // through a link; mode applies when it is created.
  static OsResult<File> create_private(const std::filesystem::path& path, unsigned mode);
  // A new file whose name is path with its trailing "XXXXXX" made unique;
  // path receives the name.
  static OsResult<File> create_unique(std::filesystem::path& path);

  // A folder, for the *_at calls below; a link to a folder is followed.
  static OsResult<File> open_folder(const std::filesystem::path& path);
  OsResult<File> open_folder_at(const std::string& name) const;
  // One new folder in this one; EEXIST when something stands there.
  OsResult<> make_folder_at(const std::string& name) const;
  // OpenFor::replacing for a name in this folder.
  OsResult<File> create_at(const std::string& name) const;
  // A file without a name in this folder, for reading and writing: nothing
  // appears in the folder, and the system frees the file when it is closed,
  // however the program ends.
  OsResult<File> create_unnamed_at() const;

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Fills out from offset; fewer bytes only at the end of the file.
  OsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;
  // The next bytes from the file's position; 0 at its end.
  OsResult<std::size_t> read_some(std::span<char> out);
  // Writes every byte, through interrupted and short writes.
  OsResult<> write_all(std::string_view bytes);
  // Writes length bytes of source from offset, as write_all would write
  // them, copied inside the system where it can.
  OsResult<> write_from(const File& source, std::uint64_t offset, std::uint64_t length);
  // Writes every byte at offset, leaving the file's position where it was.
  OsResult<> write_all_at(std::uint64_t offset, std::string_view bytes);
  // Writes length bytes of source from offset at this file's offset at,
  // copied inside the system where it can.
  OsResult<> write_from_at(const File& source, std::uint64_t offset, std::uint64_t length, std::uint64_t at);
  OsResult<> sync();
  OsResult<FileInfo> info() const;
  OsResult<> truncate(std::uint64_t size);
  OsResult<> set_mode(unsigned mode);
  // Hints that the file is read from start to end.
  void expect_sequential_reads() const;
  // Starts writing what was written so far to the disk without waiting for
  // it, so a sync later has less left to wait for. A hint: nothing fails.
  void start_writeback() const;
  // Closes and reports what closing found (a delayed write error).
  OsResult<> close();

 private:
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  std::string child_path(const std::string& name) const;

  int fd_ = -1;
  std::string path_;  // for faults injected by path and for the reader's sake
};

}  // namespace launcher::platform
