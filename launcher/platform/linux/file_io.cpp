#include "launcher/platform/file_io.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/os_error.h"
#include "launcher/platform/file.h"
#include "launcher/platform/folder_walk.h"

namespace launcher::platform {

namespace {

using platform::File;
using platform::OpenFor;
using platform::with_text;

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
  std::vector<std::string> stale;
  (void)platform::walk_folder(folder, [&](const platform::FolderEntry& entry) {
    const auto owner = temporary_owner(entry.name, name);
    if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH) return true;
    if (entry.kind == platform::FileKind::regular) stale.emplace_back(entry.name);
    return true;
  });
  for (const auto& entry : stale) (void)platform::remove_file(folder / entry);
}

}  // namespace

Result<std::filesystem::path> final_link_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    const auto target = platform::read_link(current);
    if (!target) return current;
    current = target->is_absolute() ? *target : current.parent_path() / *target;
  }
  return failure(system_error_text(ELOOP));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = File::open(path, OpenFor::reading);
  if (!file) return failure(file.error().text());
  std::string content;
  char buffer[65536];
  for (;;) {
    const auto got = file->read_some(buffer);
    if (!got) return failure(got.error().text());
    if (*got == 0) return content;
    content.append(buffer, *got);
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
  const auto existing = platform::file_info(*target);
  auto file = File::create_private(temporary, existing ? 0600 : 0644);
  if (!file) return failure(file.error().text());
  if (existing) (void)file->set_mode(existing->mode);
  auto written = file->write_all(content);
  if (written) written = file->sync();
  if (auto closed = file->close(); !closed && written) written = closed;
  if (written) written = platform::rename_file(temporary, *target);
  if (!written) (void)platform::remove_file(temporary);
  return with_text(written);
}

Result<> overwrite_file_content(const std::filesystem::path& path, std::string_view content) {
  auto file = File::open(path, OpenFor::rewriting);
  if (!file) return failure(file.error().text());
  auto written = file->write_all(content);
  if (auto closed = file->close(); !closed && written) written = closed;
  return with_text(written);
}

}  // namespace launcher::platform
