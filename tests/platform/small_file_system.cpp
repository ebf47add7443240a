/*
 * Mounts a tmpfs of limited size over a folder for the object's lifetime, keeps a refused mount as
 * text instead of throwing, and lists or empties what is on it.
 */
#include "tests/platform/small_file_system.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace launcher::test {

namespace fs = std::filesystem;

SmallFileSystem::SmallFileSystem(fs::path mount_point, const std::string& size) : path_(std::move(mount_point)) {
  const std::string options = "size=" + size;
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    refusal_ = "cannot mount a tmpfs on " + path_.string() + " (" + std::strerror(errno) +
               "); these tests need root to make a small disk";
  }
}

SmallFileSystem::~SmallFileSystem() {
  // A lazy detach succeeds even while something on the disk is still open; a refused mount leaves
  // nothing to undo.
  if (mounted()) ::umount2(path_.c_str(), MNT_DETACH);
}

std::vector<std::string> SmallFileSystem::contents() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    std::string name = entry.path().lexically_relative(path_).string();
    if (entry.is_regular_file()) name += " " + std::to_string(entry.file_size());
    found.push_back(std::move(name));
  }
  std::ranges::sort(found);
  return found;
}

void SmallFileSystem::clear() const {
  // Goes entry by entry because the mount point itself has to stay.
  for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
}

}  // namespace launcher::test
