#pragma once

// Paths a download is writing into. Two downloads into one place would
// overwrite or append to each other's bytes, so the second is refused.

#include <string>

namespace launcher {

// Claims a path (a game folder, an archive's destination) for the life of
// the object; paths that name the same place once resolved are the same.
class TransferClaim {
 public:
  explicit TransferClaim(const std::string& path);
  TransferClaim(const TransferClaim&) = delete;
  TransferClaim& operator=(const TransferClaim&) = delete;
  ~TransferClaim();

  // False when another download holds the path.
  bool claimed() const { return claimed_; }

 private:
  std::string key_;
  bool claimed_ = false;
};

}  // namespace launcher
