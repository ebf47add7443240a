#pragma once

#include <string_view>

namespace launcher {

// True when signature (base64) is the Ed25519 signature, by the key whose
// raw 32 bytes public_key holds in base64, over the installer's 32-byte
// SHA-256 digest. A malformed key or signature is never valid.
bool update_signature_valid(std::string_view public_key, std::string_view signature, std::string_view digest);

}  // namespace launcher
