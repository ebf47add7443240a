/*
 * Hashes byte spans with SHA-256 through OpenSSL, keeping the fetched algorithm and one digest
 * context between calls. Construction does not report a failed fetch or allocation; hash() does,
 * by returning false.
 */
#include "launcher/delta/strong_hash.h"

#include <openssl/evp.h>

namespace launcher::delta {

struct BlockHasher::State {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  struct DigestFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  // Fetched once: the implicit fetch of EVP_sha256() costs a lookup per call.
  std::unique_ptr<EVP_MD, DigestFree> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
};

BlockHasher::BlockHasher() : state_(std::make_unique<State>()) {}
BlockHasher::BlockHasher(BlockHasher&&) noexcept = default;
BlockHasher& BlockHasher::operator=(BlockHasher&&) noexcept = default;
// Defined here because unique_ptr can delete State only where the type is complete.
BlockHasher::~BlockHasher() = default;

bool BlockHasher::hash(std::span<const char> bytes, Sha256Digest& out) {
  if (!state_->md || !state_->context) return false;
  unsigned length = 0;
  // Each init starts the context afresh, so nothing of an earlier hash, finished or failed,
  // carries over.
  return EVP_DigestInit_ex2(state_->context.get(), state_->md.get(), nullptr) == 1 &&
         EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) == 1 &&
         EVP_DigestFinal_ex(state_->context.get(), out.data(), &length) == 1 && length == out.size();
}

}  // namespace launcher::delta
