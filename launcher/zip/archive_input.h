#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"

namespace launcher::zip {

// Large reads of the archive through one buffer: small entries that follow
// each other cost one read for many of them.
class ArchiveInput {
 public:
  explicit ArchiveInput(const platform::InputFile& file);

  // At least min (when the file has them) and at most max bytes at offset;
  // valid until the next call.
  Result<std::span<const char>> view(std::uint64_t offset, std::size_t min, std::uint64_t max);

 private:
  const platform::InputFile* file_;
  std::vector<char> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

// The compressed bytes of one entry, piece by piece.
class EntryInput {
 public:
  EntryInput(ArchiveInput& archive, std::uint64_t offset, std::uint64_t size)
      : archive_(&archive), offset_(offset), remaining_(size) {}

  // The next piece, at least min bytes when that many are left; empty once
  // the entry's data has been handed out.
  Result<std::span<const char>> next(std::size_t min = 1);
  bool at_end() const { return remaining_ == 0; }

 private:
  ArchiveInput* archive_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
};

}  // namespace launcher::zip
