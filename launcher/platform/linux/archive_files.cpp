#include "launcher/platform/archive_files.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace launcher::platform {

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  auto file = File::open(path, OpenFor::reading);
  if (!file) return failure(file.error().text());
  auto info = file->info();
  if (!info) return failure(info.error().text());
  file->expect_sequential_reads();
  return InputFile(std::move(*file), info->size);
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, std::span<char> out) const {
  return with_text(file_.read_at(offset, out));
}

Result<> OutputFile::write(std::string_view data) { return with_text(file_.write_all(data)); }

Result<> OutputFile::write(const ScratchFile& scratch, std::uint64_t offset, std::uint64_t length) {
  return with_text(file_.write_from(scratch.file_, offset, length));
}

Result<std::uint64_t> ScratchFile::append(std::string_view data) {
  if (failed_) return failure(system_error_text(EIO));
  if (auto written = file_.write_all(data); !written) {
    failed_ = true;
    return failure(written.error().text());
  }
  return std::exchange(size_, size_ + data.size());
}

OutputTree::OutputTree(std::filesystem::path root) : root_(std::move(root)) {}

OsResult<const File*> OutputTree::root_folder(bool create) {
  if (root_folder_.is_open()) return &root_folder_;
  // The root is the caller's folder and may itself be a link.
  auto opened = File::open_folder(root_);
  if (!opened && opened.error().code == ENOENT && create) {
    (void)make_folders(root_);
    opened = File::open_folder(root_);
  }
  if (!opened) return std::unexpected(opened.error());
  root_folder_ = std::move(*opened);
  return &root_folder_;
}

OsResult<const File*> OutputTree::open_folder(std::span<const std::string> components, bool create) {
  if (cached_folder_.is_open() && std::ranges::equal(components, cached_components_)) return &cached_folder_;
  auto root = root_folder(create);
  if (!root || components.empty()) return root;
  const File* folder = *root;
  File owned;  // the folder reached so far, when it is not the root
  for (const std::string& name : components) {
    // A link to a folder is the player's and is followed; over a dangling
    // link mkdirat fails, so no folder is made at its target.
    auto next = folder->open_folder_at(name);
    if (!next && next.error().code == ENOENT && create) {
      if (auto made = folder->make_folder_at(name); !made && made.error().code != EEXIST) {
        // Why the folder could not be made is not reported: what fails is
        // the file that was to go in it, for want of its folder.
        return os_failure(ENOENT);
      }
      next = folder->open_folder_at(name);
    }
    if (!next) return std::unexpected(next.error());
    owned = std::move(*next);
    folder = &owned;
  }
  cached_components_.assign(components.begin(), components.end());
  cached_folder_ = std::move(owned);
  return &cached_folder_;
}

void OutputTree::make_directories(std::span<const std::string> components) { (void)open_folder(components, true); }

Result<OutputFile> OutputTree::create_file(std::span<const std::string> components) {
  // No name is the root, which is a folder: whether it exists yet or not,
  // it is never created or truncated as a file.
  if (components.empty()) return failure(system_error_text(EISDIR));
  auto folder = open_folder(components.first(components.size() - 1), true);
  if (!folder) return failure(folder.error().text());
  auto file = (*folder)->create_at(components.back());
  if (!file) return failure(file.error().text());
  return OutputFile(std::move(*file));
}

Result<ScratchFile> OutputTree::create_scratch_file() const {
  auto root = File::open_folder(root_);
  if (!root) return failure(root.error().text());
  auto file = root->create_unnamed_at();
  if (!file) return failure(file.error().text());
  return ScratchFile(std::move(*file));
}

}  // namespace launcher::platform
