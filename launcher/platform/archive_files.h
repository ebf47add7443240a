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
#include <vector>

#include "launcher/app/result.h"

namespace launcher::platform {

// A file opened for reading; errors are system error texts.
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  std::uint64_t size() const { return size_; }
  // Reads up to out.size() bytes at offset; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A file being written; closed by the destructor.
class OutputFile {
 public:
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Result<> write(std::string_view data);

 private:
  friend class OutputTree;
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Folders and files below root, named by plain path components (no "." or
// ".."). The root itself is created on first use; links below it are
// followed under the rule of player_links.h.
class OutputTree {
 public:
  explicit OutputTree(std::filesystem::path root);
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;
  ~OutputTree();

  // Creates the folder and its missing parents; failures are not reported.
  void make_directories(std::span<const std::string> components);
  // Creates the missing parents (failures ignored), then creates or
  // truncates the file; the error is the system error text. No components
  // name the root itself, which is a folder and never becomes a file.
  Result<OutputFile> create_file(std::span<const std::string> components);

 private:
  // The folder named by components; -1 and errno set when it cannot be
  // reached.
  int open_folder(std::span<const std::string> components, bool create);
  int root_fd(bool create);

  std::filesystem::path root_;
  int root_fd_ = -1;
  // The last folder files went into: archives list a folder's files together.
  std::vector<std::string> cached_components_;
  int cached_fd_ = -1;
};

}  // namespace launcher::platform
