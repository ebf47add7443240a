#pragma once

#include <filesystem>

namespace launcher::fuzz {

// A fresh folder under the system's temporary folder, removed with all it
// holds when it goes out of scope, however deep the tree below it.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace launcher::fuzz
