#pragma once

// The output folder appears whole or not at all: the release is built in a
// staging folder beside it, synced to disk, and then renamed into place (or
// swapped with the release that stood there, which is then removed). A run
// that fails removes its staging folder; one killed midway leaves only a
// ".<name>.publishing-*" folder beside the output.

#include <filesystem>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher::publish {

class StagedOutput {
 public:
  // out may not exist yet, or hold an earlier release (or nothing); any
  // other folder is refused rather than replaced.
  static Result<StagedOutput> begin(const std::filesystem::path& requested);

  StagedOutput(StagedOutput&& other) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  // Where the release is built; paths below are relative to it.
  const std::filesystem::path& folder() const { return staging_; }
  // A new file with content, its folders made as needed.
  Result<> write_file(const std::filesystem::path& relative, std::string_view content) const;
  // A copy of source.
  Result<> copy_file(const std::filesystem::path& relative, const std::filesystem::path& source) const;
  // The folders of relative, so a file can be made there by other means.
  Result<std::filesystem::path> prepare(const std::filesystem::path& relative) const;

  // Syncs every file and folder and puts the release in place.
  Result<> commit();

 private:
  StagedOutput(std::filesystem::path out, std::filesystem::path staging)
      : out_(std::move(out)), staging_(std::move(staging)) {}
  std::filesystem::path out_;
  std::filesystem::path staging_;  // empty once committed or moved from
};

}  // namespace launcher::publish
