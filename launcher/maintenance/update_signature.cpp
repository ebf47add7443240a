// The installer's signature: Ed25519 over its SHA-256 digest.

#include "launcher/maintenance/update_signature.h"

#include "launcher/app/base64.h"
#include "launcher/app/ed25519.h"

namespace launcher {

namespace {

constexpr std::size_t kDigestSize = 32;

}  // namespace

bool update_signature_valid(std::string_view public_key, std::string_view signature, std::string_view digest) {
  const auto key_bytes = decode_base64(public_key);
  const auto signature_bytes = decode_base64(signature);
  if (!key_bytes || !signature_bytes || digest.size() != kDigestSize) return false;
  // The message is the installer's digest itself.
  return ed25519_signature_valid(*key_bytes, *signature_bytes, digest);
}

}  // namespace launcher
