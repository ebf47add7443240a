// Recursive deletion through directory descriptors: every step is relative
// to a folder already opened without following links, so a link swapped in
// half-way can never lead the deletion outside the tree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "launcher/platform/fault_injection.h"
#include "launcher/platform/file_tree.h"
#include "launcher/platform/linux/folder_listing.h"

namespace launcher::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Gives the owner full rights on a folder it cannot list or change. The
// folder is reached through an O_PATH descriptor and chmod goes through
// /proc to that very inode, so no name is looked up twice.
void make_folder_accessible(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    (void)::chmod(self.c_str(), (info.st_mode & 07777) | S_IRWXU);
  }
  ::close(fd);
}

int open_folder(int parent_fd, const char* name) {
  int fd = ::openat(parent_fd, name, kFolderFlags);
  if (fd < 0 && errno == EACCES) {
    make_folder_accessible(parent_fd, name);
    fd = ::openat(parent_fd, name, kFolderFlags);
  }
  if (fd < 0) return -errno;
  // Deleting entries needs write and search rights on the folder itself.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
    (void)::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
  }
  return fd;
}

struct Entry {
  std::string name;
  bool folder;
};

// Reads the whole listing before anything is deleted: removing entries
// while readdir walks the same folder may skip some.
int list_folder(int fd, std::vector<Entry>& entries) {
  auto walked = walk_folder_fd(fd, [&entries](const FolderEntry& entry) {
    entries.push_back({std::string(entry.name), entry.kind == FileKind::folder});
    return true;
  });
  return walked ? 0 : walked.error().code;
}

// path names the folder for the faults tests inject; nothing is looked up by it.
int remove_folder_at(int parent_fd, const char* name, const std::string& path) {
  const int fd = open_folder(parent_fd, name);
  if (fd < 0) return -fd;
  std::vector<Entry> entries;
  int error = list_folder(fd, entries);
  for (const auto& entry : entries) {
    if (error != 0) break;
    const std::string entry_path = path + "/" + entry.name;
    if (entry.folder) {
      error = remove_folder_at(fd, entry.name.c_str(), entry_path);
    } else if (const int injected = injected_error(FileOperation::remove, entry_path)) {
      error = injected;
    } else if (::unlinkat(fd, entry.name.c_str(), 0) != 0) {
      error = errno;
    }
  }
  ::close(fd);
  if (error != 0) return error;
  if (const int injected = injected_error(FileOperation::remove, path)) return injected;
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, int> remove_folder_tree(const std::filesystem::path& parent, const std::string& name) {
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(errno);
  int error = 0;
  struct stat info {};
  if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (S_ISLNK(info.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) error = errno;
  } else if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
  } else {
    error = remove_folder_at(parent_fd, name.c_str(), (parent / name).native());
  }
  ::close(parent_fd);
  if (error != 0) return std::unexpected(error);
  return {};
}

}  // namespace launcher::platform
