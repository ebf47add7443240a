/*
 * Wraps one Linux descriptor together with the path it was opened by. The opening functions give a
 * File that owns the descriptor until it is moved from or closed, and a folder File serves as the
 * base for opening or creating entries by name. Reads and writes go on after interruptions and
 * short transfers, and failures come back as system error numbers. The path is used here for the
 * fault checks and to build the paths of children; after opening, the system calls work on the
 * descriptor.
 */
#include "launcher/platform/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "launcher/platform/fault_injection.h"
#include "launcher/platform/linux/stat_info.h"
#include "launcher/platform/player_links.h"

namespace launcher::platform {

namespace {

// O_PATH gives a descriptor that serves as a base for the *at calls but cannot be read or listed,
// so the folder needs no read permission. A link to a folder is followed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// None of these flags creates a file, so a missing one fails with ENOENT. Rewriting empties the
// file as soon as it is opened, before any byte is written.
int open_flags(OpenFor purpose) {
  switch (purpose) {
    case OpenFor::reading:
      return O_RDONLY | O_CLOEXEC;
    case OpenFor::rewriting:
      return O_WRONLY | O_TRUNC | O_CLOEXEC;
    case OpenFor::appending:
      return O_WRONLY | O_APPEND | O_CLOEXEC;
    case OpenFor::updating:
      return O_RDWR | O_CLOEXEC;
    case OpenFor::replacing:
      break;
  }
  return -1;  // through open_file_for_writing
}

}  // namespace

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() { (void)close(); }

OsResult<File> File::open(const std::filesystem::path& path, OpenFor purpose) {
  if (const int error = injected_error(FileOperation::open, path.native())) return os_failure(error);
  // AT_FDCWD resolves a relative path from the current folder, as plain open does.
  const int fd = purpose == OpenFor::replacing ? open_file_for_writing(AT_FDCWD, path.c_str())
                                               : ::open(path.c_str(), open_flags(purpose));
  if (fd < 0) return os_failure(errno);
  return File(fd, path.native());
}

OsResult<File> File::create_private(const std::filesystem::path& path, unsigned mode) {
  if (const int error = injected_error(FileOperation::open, path.native())) return os_failure(error);
  // O_NOFOLLOW makes a link at the last name fail with ELOOP instead of emptying its target. The
  // mode, less the umask, counts only when the file is created; an existing file keeps its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return os_failure(errno);
  return File(fd, path.native());
}

OsResult<File> File::create_unique(std::filesystem::path& path) {
  if (const int error = injected_error(FileOperation::open, path.native())) return os_failure(error);
  std::string name = path.native();
  // mkostemp needs a name ending in "XXXXXX" and writes the chosen letters over it, hence the
  // copy: the caller's path changes only on success.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  path = name;
  return File(fd, std::move(name));
}

OsResult<File> File::open_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  if (fd < 0) return os_failure(errno);
  return File(fd, path.native());
}

// "/games" and "a" give "/games/a", "/" and "a" give "/a", and an empty path gives just "a".
std::string File::child_path(const std::string& name) const {
  std::string child = path_;
  if (!child.empty() && child.back() != '/') child += '/';
  return child + name;
}

OsResult<File> File::open_folder_at(const std::string& name) const {
  const int fd = ::openat(fd_, name.c_str(), kFolderFlags);
  if (fd < 0) return os_failure(errno);
  return File(fd, child_path(name));
}

// An entry already there fails with EEXIST; OutputTree::open_folder accepts that and opens the
// folder, which another thread or process may have made in between.
OsResult<> File::make_folder_at(const std::string& name) const {
  if (const int error = injected_error(FileOperation::make_folder, child_path(name))) return os_failure(error);
  if (::mkdirat(fd_, name.c_str(), 0777) != 0) return os_failure(errno);
  return {};
}

OsResult<File> File::create_at(const std::string& name) const {
  std::string path = child_path(name);
  if (const int error = injected_error(FileOperation::open, path)) return os_failure(error);
  const int fd = open_file_for_writing(fd_, name.c_str());
  if (fd < 0) return os_failure(errno);
  return File(fd, std::move(path));
}

OsResult<File> File::create_unnamed_at() const {
  std::string path = child_path("");
  if (const int error = injected_error(FileOperation::open, path)) return os_failure(error);
  // The file has no name and vanishes when its descriptor closes. It is opened for both directions
  // because write_from reads back what write_all put in.
  const int fd = ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure(errno);
  return File(fd, std::move(path));
}

// Fills out unless the file ends first: 100 bytes asked at offset 50 of a 120-byte file give 70,
// then 0 ends the loop. pread leaves the file position alone, so reads at different offsets do not
// disturb each other.
OsResult<std::size_t> File::read_at(std::uint64_t offset, std::span<char> out) const {
  if (const int error = injected_error(FileOperation::read, path_); error > 0) return os_failure(error);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// One read from the current position, which it advances. Fewer bytes than asked is no sign of the
// end; 0 is, provided out is not empty.
OsResult<std::size_t> File::read_some(std::span<char> out) {
  if (const int error = injected_error(FileOperation::read, path_); error > 0) return os_failure(error);
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_failure(errno);
  }
}

OsResult<> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t length = bytes.size();
    if (const int error = injected_error(FileOperation::write, path_)) {
      if (error > 0) return os_failure(error);
      // A negative fault shortens the write: 10 bytes become 5 and the loop sends the rest. At
      // least 1 is kept, or a single byte would become 0 and the loop would never advance.
      length = std::max<std::size_t>(1, length / 2);  // the disk takes only part
    }
    const ssize_t written = ::write(fd_, bytes.data(), length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Appends at this file's current position, while the source is read at an explicit offset and
// keeps its own position. The kernel copies what it can; the buffered loop takes over from
// wherever that stopped.
OsResult<> File::write_from(const File& source, std::uint64_t offset, std::uint64_t length) {
  // Armed faults strike in write_all, below.
  while (length > 0 && !faults_armed()) {
    auto from = static_cast<loff_t>(offset);
    const ssize_t copied = ::copy_file_range(source.fd_, &from, fd_, nullptr, length, 0);
    if (copied < 0 && errno == EINTR) continue;
    // Other file systems, or none that copies: the bytes go through here.
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (copied < 0) return os_failure(errno);
    if (copied == 0) return os_failure(EIO);  // the source ended early
    offset += static_cast<std::uint64_t>(copied);
    length -= static_cast<std::uint64_t>(copied);
  }
  // At most 1 MiB: a rest of 2.5 MiB goes in rounds of 1, 1 and 0.5 MiB. When the kernel copied
  // everything the buffer is empty and the loop does not run.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    auto read = source.read_at(offset, std::span(buffer.data(), want));
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return os_failure(EIO);
    if (auto written = write_all(std::string_view(buffer.data(), *read)); !written) return written;
    offset += *read;
    length -= *read;
  }
  return {};
}

// Like write_all but at a given offset, leaving the file position alone. On a file opened for
// appending Linux ignores the offset and writes at the end.
OsResult<> File::write_all_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t length = bytes.size();
    if (const int error = injected_error(FileOperation::write, path_)) {
      if (error > 0) return os_failure(error);
      length = std::max<std::size_t>(1, length / 2);
    }
    const ssize_t written = ::pwrite(fd_, bytes.data(), length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// The counterpart of write_from with a fixed destination: offset and at advance by the same count,
// so a switch to the buffered loop resumes at matching places in both files.
OsResult<> File::write_from_at(const File& source, std::uint64_t offset, std::uint64_t length, std::uint64_t at) {
  while (length > 0 && !faults_armed()) {
    auto from = static_cast<loff_t>(offset);
    auto to = static_cast<loff_t>(at);
    const ssize_t copied = ::copy_file_range(source.fd_, &from, fd_, &to, length, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (copied < 0) return os_failure(errno);
    if (copied == 0) return os_failure(EIO);
    offset += static_cast<std::uint64_t>(copied);
    at += static_cast<std::uint64_t>(copied);
    length -= static_cast<std::uint64_t>(copied);
  }
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    auto read = source.read_at(offset, std::span(buffer.data(), want));
    if (!read) return std::unexpected(read.error());
    if (*read == 0) return os_failure(EIO);
    if (auto written = write_all_at(at, std::string_view(buffer.data(), *read)); !written) return written;
    offset += *read;
    at += *read;
    length -= *read;
  }
  return {};
}

OsResult<> File::sync() {
  if (const int error = injected_error(FileOperation::sync, path_); error > 0) return os_failure(error);
  // Waits until the content is on the disk. replace_file_content does this before its rename, so
  // the new name does not come to stand for content not yet stored.
  if (::fsync(fd_) != 0) return os_failure(errno);
  return {};
}

OsResult<FileInfo> File::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return os_failure(errno);
  return info_of(st);
}

// Growing a file this way fills the new part with zeros; the file position stays where it was.
OsResult<> File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return os_failure(errno);
  return {};
}

OsResult<> File::set_mode(unsigned mode) {
  // Unlike the mode given at creation, this one is not cut by the umask.
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return os_failure(errno);
  return {};
}

void File::expect_sequential_reads() const { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

// Starts writing out changed pages without waiting for them; it does not replace sync.
void File::start_writeback() const { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

OsResult<> File::close() {
  if (fd_ < 0) return {};
  // The descriptor is forgotten even when close fails: Linux has freed the number by then, and a
  // second close could hit a file another thread just opened. The destructor drops this error, so
  // a writer that cares calls close itself.
  if (::close(std::exchange(fd_, -1)) != 0) return os_failure(errno);
  return {};
}

}  // namespace launcher::platform
