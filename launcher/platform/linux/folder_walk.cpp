/*
 * Walks one folder and hands each entry, with its kind, to a visitor. walk_folder opens the path
 * and lends its descriptor to walk_folder_fd, which lists through a duplicate. The duplicate
 * shares its read position with the original, hence the rewind before reading.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/platform/folder_walk.h"
#include "launcher/platform/linux/folder_listing.h"
#include "launcher/platform/linux/stat_info.h"

namespace launcher::platform {

namespace {

FileKind entry_kind(int fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return FileKind::regular;
    case DT_DIR:
      return FileKind::folder;
    case DT_LNK:
      return FileKind::link;
    case DT_UNKNOWN:
      break;
    default:
      return FileKind::other;
  }
  // Some file systems do not say; ask the entry itself.
  struct stat st {};
  // An entry that vanished since it was listed counts as other instead of failing the walk.
  if (::fstatat(fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::other;
  return kind_of(st.st_mode);
}

}  // namespace

OsResult<> walk_folder_fd(int fd, const EntryVisitor& visit) {
  // The listing gets a descriptor of its own: closedir closes it.
  const int listing_fd = ::dup(fd);
  if (listing_fd < 0) return os_failure(errno);
  DIR* dir = ::fdopendir(listing_fd);
  // fdopendir owns the descriptor only on success. errno is saved first because close may change
  // it.
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return os_failure(error);
  }
  ::rewinddir(dir);
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // visitor may have changed it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A visitor that returns false ends the walk, which still succeeds. The name points into
    // readdir's buffer, so a visitor that keeps it must copy it.
    if (!visit(FolderEntry{.name = name, .kind = entry_kind(fd, *entry)})) break;
  }
  ::closedir(dir);
  if (error != 0) return os_failure(error);
  return {};
}

OsResult<> walk_folder(const std::filesystem::path& folder, const EntryVisitor& visit) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  auto walked = walk_folder_fd(fd, visit);
  ::close(fd);
  return walked;
}

}  // namespace launcher::platform
