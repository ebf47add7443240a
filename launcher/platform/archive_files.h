#pragma once

// File access for unpacking archives: positioned reads of the archive, and
// output files created below one folder, through the player's links there
// as player_links.h describes and never creating one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/platform/file.h"

namespace launcher::platform {

// A file opened for reading; errors are system error texts.
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  std::uint64_t size() const { return size_; }
  // Reads up to out.size() bytes at offset; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  InputFile(File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  File file_;
  std::uint64_t size_ = 0;
};

// Bytes set aside on disk until their turn to be written: a file without a
// name in an output tree's root, freed by the system when it is closed,
// however the program ends.
class ScratchFile {
 public:
  // Adds data at the end; the answer is where it starts. After a failure
  // the file takes nothing more.
  Result<std::uint64_t> append(std::string_view data);
  std::uint64_t size() const { return size_; }

 private:
  friend class OutputTree;
  friend class OutputFile;
  explicit ScratchFile(File file) : file_(std::move(file)) {}
  File file_;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// A file being written; closed by the destructor.
class OutputFile {
 public:
  Result<> write(std::string_view data);
  // Writes length bytes of scratch from offset, as write() would.
  Result<> write(const ScratchFile& scratch, std::uint64_t offset, std::uint64_t length);

 private:
  friend class OutputTree;
  explicit OutputFile(File file) : file_(std::move(file)) {}
  File file_;
};

// Folders and files below root, named by plain path components (no "." or
// ".."). The root itself is created on first use; links below it are
// followed under the rule of player_links.h.
class OutputTree {
 public:
  explicit OutputTree(std::filesystem::path root);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Creates the folder and its missing parents; failures are not reported.
  void make_directories(std::span<const std::string> components);
  // Creates the missing parents (failures ignored), then creates or
  // truncates the file; the error is the system error text. No components
  // name the root itself, which is a folder and never becomes a file.
  Result<OutputFile> create_file(std::span<const std::string> components);
  // A scratch file in the root, which must exist already: making the root
  // is the first write's to do. Unlike the rest, safe on any thread.
  Result<ScratchFile> create_scratch_file() const;

 private:
  // The folder named by components; the error when it cannot be reached.
  OsResult<const File*> open_folder(std::span<const std::string> components, bool create);
  OsResult<const File*> root_folder(bool create);

  std::filesystem::path root_;
  File root_folder_;
  // The last folder files went into: archives list a folder's files together.
  std::vector<std::string> cached_components_;
  File cached_folder_;
};

}  // namespace launcher::platform
