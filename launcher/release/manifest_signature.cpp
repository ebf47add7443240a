/*
 * Decides whether a detached signature was made over the manifest's bytes by one of the given
 * keys. The text is trimmed, decoded and checked for length before a key is tried, so a damaged
 * signature file is told apart from a signature by some other key.
 */
#include "launcher/release/manifest_signature.h"

#include "launcher/app/base64.h"
#include "launcher/app/ed25519.h"

namespace launcher {

std::expected<void, SignatureFault> verify_manifest_signature(const std::vector<std::string>& keys,
                                                              std::string_view manifest_bytes,
                                                              std::string_view signature_text) {
  // Editors and echo end a file with a line break; that is all we forgive.
  const auto end = signature_text.find_last_not_of(" \t\r\n");
  signature_text = end == std::string_view::npos ? std::string_view() : signature_text.substr(0, end + 1);
  const auto signature = decode_base64(signature_text);
  if (!signature || signature->size() != kEd25519SignatureSize) return std::unexpected(SignatureFault::malformed);
  for (const auto& key : keys) {
    if (ed25519_signature_valid(key, *signature, manifest_bytes)) return {};
  }
  // An empty key list ends here too, as the loop then tries nothing.
  return std::unexpected(SignatureFault::no_key_matches);
}

}  // namespace launcher
