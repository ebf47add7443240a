#pragma once

#include <cstddef>
#include <string_view>

namespace launcher {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// True when signature (64 raw bytes) is the Ed25519 signature of message by
// the key whose raw 32 bytes public_key holds. A key or signature of another
// length is never valid.
bool ed25519_signature_valid(std::string_view public_key, std::string_view signature, std::string_view message);

}  // namespace launcher
