/*
 * Builds a release in a dot-named staging folder and puts it at the output path with one rename.
 * begin checks the output path and makes the staging folder; write_file, copy_file and prepare
 * fill it; commit syncs it and moves it into place. The destructor removes whatever staging_ still
 * names: the unfinished release after a failure, or the replaced one after a swap. Nothing may be
 * written through the object once commit has succeeded.
 */
#include "launcher/publish/output_commit.h"

#include <fcntl.h>
#include <stdio.h>   // NOLINT: renameat2 is declared here, not in <cstdio>
#include <stdlib.h>  // NOLINT: mkdtemp

#include <cerrno>
#include <string>
#include <system_error>

#include "launcher/app/os_error.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_info.h"
#include "launcher/publish/site_layout.h"

namespace launcher::publish {

namespace {

std::string error_text(const std::error_code& error) { return system_error_text(error.value()); }

// An earlier release, or an empty folder, may be replaced; anything else
// (a home folder named by mistake) may not.
bool replaceable(const std::filesystem::path& out) {
  std::error_code error;
  if (std::filesystem::is_empty(out, error) && !error) return true;
  // The manifest alone marks an earlier release: a folder with a regular file at this path is
  // replaced together with whatever else lies in it.
  return std::filesystem::is_regular_file(out / kManifestSitePath, error);
}

// A file or a folder.
Result<> sync_entry(const std::filesystem::path& folder) {
  // A folder opened for reading, not open_folder's path-only handle, which
  // cannot be synced.
  auto file = platform::File::open(folder, platform::OpenFor::reading);
  // A failed open is carried on as the result of the sync, so one test reports either error.
  auto synced = file ? file->sync() : platform::OsResult<>(std::unexpected(file.error()));
  if (!synced) return failure("cannot sync " + folder.string() + ": " + synced.error().text());
  return {};
}

// Every file and folder under root, and root itself.
Result<> sync_tree(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error);
  if (error) return failure("cannot list " + root.string() + ": " + error_text(error));
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (auto synced = sync_entry(it->path()); !synced) return synced;
  }
  // A failed increment leaves the iterator at the end, which can finish the loop before its own
  // test runs; this test is the one that reports it.
  if (error) return failure("cannot list " + root.string() + ": " + error_text(error));
  // The walk yields what is under root but not root itself, whose list of names must reach the
  // disk too.
  return sync_entry(root);
}

}  // namespace

Result<StagedOutput> StagedOutput::begin(const std::filesystem::path& requested) {
  // Made absolute first because a bare "site" has no parent path, and the staging folder and the
  // last sync need one: run in /srv, it becomes /srv/site with the parent /srv.
  const std::filesystem::path out = std::filesystem::absolute(requested).lexically_normal();
  const std::filesystem::path parent = out.parent_path();
  if (out.filename().empty() || parent == out)
    return failure("the output folder " + requested.string() + " cannot be used");
  if (const auto there = platform::link_info(out)) {
    if (there->kind != platform::FileKind::folder) return failure(out.string() + " exists and is not a folder");
    if (!replaceable(out)) {
      return failure(out.string() + " holds something other than a release; name a new or empty folder");
    }
  }
  if (auto made = platform::make_folders(parent); !made) {
    return failure("cannot make the folder " + parent.string() + ": " + made.error().text());
  }
  // For /srv/site this is /srv/.site.publishing-XXXXXX, and mkdtemp writes the final name over the
  // X's in place. The folder lies beside the output because a rename cannot cross file systems.
  std::string pattern = (parent / ("." + out.filename().string() + ".publishing-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return failure("cannot make a folder beside " + out.string() + ": " + last_system_error_text());
  }
  // mkdtemp keeps the folder to its owner; a web server must read the release.
  std::error_code ignored;
  std::filesystem::permissions(pattern, std::filesystem::perms(0755), ignored);
  return StagedOutput(out, pattern);
}

// The source's staging_ is emptied, or its destructor would delete the folder that the new object
// is still filling.
StagedOutput::StagedOutput(StagedOutput&& other) noexcept
    : out_(std::move(other.out_)), staging_(std::exchange(other.staging_, {})) {}

StagedOutput::~StagedOutput() {
  if (staging_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(staging_, ignored);
}

Result<std::filesystem::path> StagedOutput::prepare(const std::filesystem::path& relative) const {
  const std::filesystem::path path = staging_ / relative;
  if (auto made = platform::make_folders(path.parent_path()); !made) {
    return failure("cannot make the folder " + path.parent_path().string() + ": " + made.error().text());
  }
  // prepare does not make the file itself, so a second use of the same path is refused only after
  // the first caller has created it.
  if (platform::link_info(path)) return failure("two published files would lie at " + relative.string());
  return path;
}

Result<> StagedOutput::write_file(const std::filesystem::path& relative, std::string_view content) const {
  auto path = prepare(relative);
  if (!path) return failure(path.error());
  auto file = platform::File::open(*path, platform::OpenFor::replacing);
  auto written = file ? file->write_all(content) : platform::OsResult<>(std::unexpected(file.error()));
  // Closing counts as part of the write, since some write errors first show there. It is skipped
  // after a failed write, which keeps the first error for the message.
  if (written) written = file->close();
  if (!written) return failure("cannot write " + path->string() + ": " + written.error().text());
  return {};
}

Result<> StagedOutput::copy_file(const std::filesystem::path& relative, const std::filesystem::path& source) const {
  auto path = prepare(relative);
  if (!path) return failure(path.error());
  auto from = platform::File::open(source, platform::OpenFor::reading);
  if (!from) return failure("cannot read " + source.string() + ": " + from.error().text());
  // Asked of the open file and not of the path, so the size belongs to the file being read even if
  // the path is replaced meanwhile.
  auto size = from->info();
  if (!size) return failure("cannot read " + source.string() + ": " + size.error().text());
  auto file = platform::File::open(*path, platform::OpenFor::replacing);
  auto copied = file ? file->write_from(*from, 0, size->size) : platform::OsResult<>(std::unexpected(file.error()));
  if (copied) copied = file->close();
  if (!copied)
    return failure("cannot copy " + source.string() + " to " + path->string() + ": " + copied.error().text());
  return {};
}

Result<> StagedOutput::commit() {
  // The content must be on disk before the rename makes it visible; the other way round, a power
  // cut could leave the final name on incomplete files.
  if (auto synced = sync_tree(staging_); !synced) return synced;
  const std::filesystem::path staged = staging_;
  if (platform::link_info(out_)) {
    // Swapped in one step: a server rooted at out_ serves the old release or
    // the new one, never a mix. The old one then lies at the staging name.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, out_.c_str(), RENAME_EXCHANGE) != 0) {
      return failure("cannot put the release in place at " + out_.string() + ": " + last_system_error_text());
    }
  } else if (auto renamed = platform::rename_file(staged, out_); !renamed) {
    return failure("cannot put the release in place at " + out_.string() + ": " + renamed.error().text());
  } else {
    // The staging name is gone after a plain rename, so nothing is left to remove. The swap above
    // leaves staging_ set on purpose: the old release lies there now, and the destructor deletes
    // it.
    staging_.clear();
  }
  // The rename is a change to the parent folder and is sure to outlast a crash only once that
  // folder is synced. An error here is returned although the release already stands at out_.
  if (auto synced = sync_entry(out_.parent_path()); !synced) return synced;
  return {};
}

}  // namespace launcher::publish
