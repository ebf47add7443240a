/*
 * Lists the regular files under a folder and fills in their digests on several threads. list_files
 * walks the tree, sorts by path, then checks each name and takes each size; hash_files works on
 * such a list and writes only the digests. Its threads share a counter that hands out indexes, so
 * no two write to the same element, and a mutex guards the text of the first fault. The vector
 * must not be resized while they run.
 */
#include "launcher/publish/client_tree.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "launcher/client/pass_threads.h"
#include "launcher/platform/file.h"
#include "launcher/platform/file_digest.h"
#include "launcher/platform/folder_walk.h"
#include "launcher/publish/published_name.h"

namespace launcher::publish {

namespace {

// Big reads: hashing is bound by the hash, not by calls into the system.
constexpr std::size_t kReadSize = 1 << 20;

// Files are added in the order the walk meets them. prefix is empty at the top and ends in "/"
// below it, so "data/" + "a.pak" is the published path.
Result<> walk(const std::filesystem::path& folder, const std::string& prefix, std::vector<PublishedFile>& out) {
  std::optional<std::string> fault;
  std::vector<std::string> subfolders;
  const auto walked = platform::walk_folder(folder, [&](const platform::FolderEntry& entry) {
    const std::string path = prefix + std::string(entry.name);
    switch (entry.kind) {
      case platform::FileKind::folder:
        // Only noted here and entered once this folder's walk is over, so one folder is walked at
        // a time.
        subfolders.emplace_back(entry.name);
        return true;
      case platform::FileKind::regular:
        out.push_back({.path = path, .source = folder / entry.name, .size = 0, .sha256 = {}});
        return true;
      case platform::FileKind::link:
        fault = (folder / entry.name).string() + " is a symbolic link; publish the file itself";
        return false;
      case platform::FileKind::other:
        break;
    }
    fault = (folder / entry.name).string() + " is not a regular file or a folder";
    return false;
  });
  if (!walked) return failure("cannot read the folder " + folder.string() + ": " + walked.error().text());
  if (fault) return failure(*fault);
  for (const std::string& name : subfolders) {
    // Files are checked later by list_files, but a folder that holds none would never show up
    // there, so its name is checked here.
    if (auto checked = check_published_path(prefix + name); !checked) return checked;
    if (auto done = walk(folder / name, prefix + name + "/", out); !done) return done;
  }
  return {};
}

}  // namespace

Result<std::vector<PublishedFile>> list_files(const std::filesystem::path& folder) {
  auto info = platform::file_info(folder);
  if (!info) return failure("cannot open the folder " + folder.string() + ": " + info.error().text());
  if (info->kind != platform::FileKind::folder) return failure(folder.string() + " is not a folder");
  std::vector<PublishedFile> files;
  if (auto walked = walk(folder, "", files); !walked) return failure(walked.error());
  // Sorted before the checks, so that of two bad file names the same one is reported whatever
  // order the walk gave.
  std::ranges::sort(files, {}, &PublishedFile::path);
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (PublishedFile& file : files) {
    if (auto checked = check_published_path(file.path); !checked) return failure(checked.error());
    const auto facts = platform::file_info(file.source);
    if (!facts) return failure("cannot read " + file.source.string() + ": " + facts.error().text());
    file.size = facts->size;
    paths.push_back(file.path);
  }
  if (auto distinct = check_distinct_on_windows(paths); !distinct) return failure(distinct.error());
  return files;
}

Result<> hash_files(std::vector<PublishedFile>& files) {
  std::atomic<std::size_t> next{0};
  std::mutex fault_mutex;
  std::optional<std::string> fault;
  run_on_threads(default_pass_threads(), [&] {
    std::vector<char> buffer(kReadSize);
    // Each index goes to one thread. With 3 files the calls yield 0, 1 and 2, then 3 or more,
    // which ends the loop of the thread that gets it.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      auto digest = platform::sha256_of_file(files[i].source, buffer);
      if (digest) {
        files[i].sha256 = std::move(*digest);
        continue;
      }
      // Opened again only to learn a reason for the message; if the open works this time, the text
      // falls back to "a read failed".
      const auto opened = platform::File::open(files[i].source, platform::OpenFor::reading);
      const std::lock_guard lock(fault_mutex);
      // Several threads may fail before they see the raised counter; the first to take the lock
      // sets the text.
      if (!fault) {
        fault = "cannot read " + files[i].source.string() + ": " +
                (opened ? std::string("a read failed") : opened.error().text());
      }
      next = files.size();  // the others stop at their next file
    }
  });
  if (fault) return failure(*fault);
  return {};
}

}  // namespace launcher::publish
