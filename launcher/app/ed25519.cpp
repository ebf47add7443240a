// Ed25519 verification with OpenSSL, for the installer's and the release's
// signatures.

#include "launcher/app/ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace launcher {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct VerifyContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());  // NOLINT: OpenSSL takes bytes as unsigned char
}

}  // namespace

bool ed25519_signature_valid(std::string_view public_key, std::string_view signature, std::string_view message) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  const std::unique_ptr<EVP_MD_CTX, VerifyContextFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // Ed25519 hashes internally: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
}

}  // namespace launcher
