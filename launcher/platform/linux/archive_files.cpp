#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "launcher/app/os_error.h"
#include "launcher/platform/archive_files.h"
#include "launcher/platform/player_links.h"

namespace launcher::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(last_system_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return failure(system_error_text(code));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() { close_fd(fd_); }

Result<std::size_t> InputFile::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_system_error_text());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() { close_fd(fd_); }

Result<> OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(last_system_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

OutputTree::OutputTree(std::filesystem::path root) : root_(std::move(root)) {}

OutputTree::~OutputTree() {
  close_fd(cached_fd_);
  close_fd(root_fd_);
}

int OutputTree::root_fd(bool create) {
  if (root_fd_ >= 0) return root_fd_;
  // The root is the caller's folder and may itself be a link.
  root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0 && errno == ENOENT && create) {
    std::error_code ignored;
    std::filesystem::create_directories(root_, ignored);
    root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return root_fd_;
}

int OutputTree::open_folder(std::span<const std::string> components, bool create) {
  if (cached_fd_ >= 0 && std::ranges::equal(components, cached_components_)) return cached_fd_;
  int fd = root_fd(create);
  if (fd < 0) return -1;
  int owned = -1;  // fd when it is ours to close
  for (const std::string& name : components) {
    // A link to a folder is the player's and is followed; over a dangling
    // link mkdirat fails, so no folder is made at its target.
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        // Why the folder could not be made is not reported: what fails is
        // the file that was to go in it, for want of its folder.
        close_fd(owned);
        errno = ENOENT;
        return -1;
      }
      next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (next < 0) {
      const int code = errno;
      close_fd(owned);
      errno = code;
      return -1;
    }
    close_fd(owned);
    owned = fd = next;
  }
  if (owned < 0) return fd;  // the root
  close_fd(cached_fd_);
  cached_components_.assign(components.begin(), components.end());
  cached_fd_ = owned;
  return owned;
}

void OutputTree::make_directories(std::span<const std::string> components) { open_folder(components, true); }

Result<OutputFile> OutputTree::create_file(std::span<const std::string> components) {
  // No name is the root, which is a folder: whether it exists yet or not,
  // it is never created or truncated as a file.
  if (components.empty()) return failure(system_error_text(EISDIR));
  const int folder = open_folder(components.first(components.size() - 1), true);
  if (folder < 0) return failure(last_system_error_text());
  const int fd = open_file_for_writing(folder, components.back().c_str());
  if (fd < 0) return failure(last_system_error_text());
  return OutputFile(fd);
}

}  // namespace launcher::platform
