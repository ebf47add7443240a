#pragma once

// A throwaway Ed25519 signing key made with OpenSSL, for tests of signed
// releases: its public key as the build setting lists it and base64
// signatures as a release's .sig file holds them.

#include <memory>
#include <string>
#include <string_view>

namespace launcher::test {

class ReleaseSigner {
 public:
  ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;
  ~ReleaseSigner();

  // Base64 of the raw 32-byte public key.
  const std::string& public_key() const { return public_key_; }
  // Base64 of the 64-byte signature over bytes, no line break.
  std::string sign(std::string_view bytes) const;
  // The private key as PEM PKCS#8, as the publisher keeps it.
  std::string private_key_pem() const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::string public_key_;
};

std::string base64_text(std::string_view bytes);

}  // namespace launcher::test
