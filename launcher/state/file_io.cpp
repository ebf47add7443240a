#include "launcher/state/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

#include "launcher/app/os_error.h"

namespace launcher {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(last_system_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The system's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

constexpr std::string_view kTemporaryMark = ".tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The process that wrote entry when it is a temporary of name
// ("<name>.tmp-<pid>-<n>"); nothing for any other entry.
std::optional<pid_t> temporary_owner(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.substr(name.size()).starts_with(kTemporaryMark)) return std::nullopt;
  entry.remove_prefix(name.size() + kTemporaryMark.size());
  const std::size_t dash = entry.find('-');
  if (dash == std::string_view::npos || !all_digits(entry.substr(0, dash)) || !all_digits(entry.substr(dash + 1))) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(entry.data(), entry.data() + dash, pid);
  if (error != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

// A save killed half-way leaves its temporary behind. Only those whose
// writer no longer runs are removed: one of our own threads or another
// launcher may be writing its temporary right now.
void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string name = target.filename().string();
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error); !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    const auto owner = temporary_owner(it->path().filename().native(), name);
    if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (it->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Result<std::filesystem::path> final_link_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    std::error_code not_a_link;
    const auto target = std::filesystem::read_symlink(current, not_a_link);
    if (not_a_link) return current;
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return failure(system_error_text(ELOOP));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure(last_system_error_text());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(last_system_error_text());
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<> replace_file_content(const std::filesystem::path& path, std::string_view content) {
  static std::atomic<unsigned> counter{0};
  // Renaming over a link would turn the player's link into a plain file:
  // the new content replaces the file the link leads to.
  const auto target = final_link_target(path);
  if (!target) return failure(target.error());
  remove_stale_temporaries(*target);
  auto temporary = *target;
  temporary += std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  // A file that exists keeps its mode; the temporary stays private until it
  // has that mode. A file system without modes still takes the content.
  struct stat existing {};
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0644));
  if (fd.get() < 0) return failure(last_system_error_text());
  if (exists) (void)::fchmod(fd.get(), existing.st_mode & 07777);
  auto written = write_all(fd.get(), content);
  if (written && ::fsync(fd.get()) != 0) written = failure(last_system_error_text());
  if (::close(fd.release()) != 0 && written) written = failure(last_system_error_text());
  if (written && ::rename(temporary.c_str(), target->c_str()) != 0) written = failure(last_system_error_text());
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<> overwrite_file_content(const std::filesystem::path& path, std::string_view content) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return failure(last_system_error_text());
  auto written = write_all(fd.get(), content);
  if (::close(fd.release()) != 0 && written) written = failure(last_system_error_text());
  return written;
}

}  // namespace launcher
