/*
 * Answers questions about paths and changes names through single system calls or the standard
 * library, turning failures into error numbers. The changing functions ask for an injected fault
 * first. FileInfoReader alone keeps state between calls: the last folder's descriptor, or the
 * error from opening it.
 */
#include "launcher/platform/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "launcher/platform/fault_injection.h"
#include "launcher/platform/linux/stat_info.h"

namespace launcher::platform {

OsResult<FileInfo> file_info(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return os_failure(errno);
  return info_of(st);
}

FileInfoReader::~FileInfoReader() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

OsResult<FileInfo> FileInfoReader::info(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name or a path ending in "/" goes the plain way.
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return file_info(path.c_str());
  const std::string_view folder(path.data(), slash);
  // For "/mods/a.jar" the folder is "/mods" and the name looked up in it "a.jar"; a following
  // "/mods/b.jar" reuses the descriptor.
  if (folder != folder_) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_.assign(folder);
    // As stat's own walk would go: links to folders are followed.
    folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The failure is remembered with the folder, so further paths in it get the same error without
    // another attempt.
    folder_error_ = folder_fd_ < 0 ? errno : 0;
  }
  if (folder_fd_ < 0) return os_failure(folder_error_);
  struct stat st {};
  // With flags 0 a link at the last name is followed, as in file_info.
  if (::fstatat(folder_fd_, path.c_str() + slash + 1, &st, 0) != 0) return os_failure(errno);
  return info_of(st);
}

OsResult<FileInfo> link_info(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_failure(errno);
  return info_of(st);
}

// False also when path is missing or cannot be reached.
bool is_writable(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

OsResult<std::filesystem::path> read_link(const std::filesystem::path& path) {
  std::error_code error;
  // A path that is no link fails with EINVAL; final_link_target takes a failure here as the end of
  // its chain.
  auto target = std::filesystem::read_symlink(path, error);
  if (error) return os_failure(error.value());
  return target;
}

OsResult<> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int error = injected_error(FileOperation::rename, to.native())) return os_failure(error);
  // An existing file at to is replaced in the same step.
  if (::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
  return {};
}

OsResult<> remove_file(const std::filesystem::path& path) {
  if (const int error = injected_error(FileOperation::remove, path.native())) return os_failure(error);
  if (::unlink(path.c_str()) != 0) return os_failure(errno);
  return {};
}

OsResult<> make_folders(const std::filesystem::path& path) {
  if (const int error = injected_error(FileOperation::make_folder, path.native())) return os_failure(error);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return os_failure(error.value());
  return {};
}

}  // namespace launcher::platform
