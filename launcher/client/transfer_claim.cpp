/*
 * Keeps one process-wide set of resolved paths, in which a path can be held by one claim at a
 * time.
 */
#include "launcher/client/transfer_claim.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace launcher {

namespace {

std::mutex claims_mutex;
std::set<std::string> claimed_paths;  // guarded by claims_mutex

}  // namespace

TransferClaim::TransferClaim(const std::string& path) {
  std::error_code ec;
  // Unlike canonical, this also resolves a path whose last parts do not exist yet.
  key_ = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) key_ = path;
  std::lock_guard lock(claims_mutex);
  claimed_ = claimed_paths.insert(key_).second;
}

TransferClaim::~TransferClaim() {
  // A refused claim must not erase the key its holder still relies on.
  if (!claimed_) return;
  std::lock_guard lock(claims_mutex);
  claimed_paths.erase(key_);
}

}  // namespace launcher
