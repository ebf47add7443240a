#pragma once

// The detached signature of a release manifest: "<manifest URL>.sig" holds
// the base64 of the 64-byte Ed25519 signature over the manifest's exact bytes.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

enum class SignatureFault {
  malformed,       // not the base64 of 64 bytes (a truncated or empty file, an HTML page)
  no_key_matches,  // well formed, but no listed key made it over these bytes
};

// Checks signature_text (the .sig file as served; blanks and line breaks
// after the base64 are allowed, nothing else) against manifest_bytes with
// each of keys (raw 32-byte Ed25519 public keys, parse_release_keys): a
// signature by any one of them is accepted. No key accepts nothing.
std::expected<void, SignatureFault> verify_manifest_signature(const std::vector<std::string>& keys,
                                                              std::string_view manifest_bytes,
                                                              std::string_view signature_text);

}  // namespace launcher
