#pragma once

// The release's Ed25519 signing key: made once by `keygen`, kept offline, and
// read by `release`. Only this program signs; the launcher only verifies.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

struct evp_pkey_st;

namespace launcher::publish {

inline constexpr std::string_view kPrivateKeyName = "release-signing-key.pem";
inline constexpr std::string_view kPublicKeyName = "release-signing-key.pub";

class SigningKey {
 public:
  // A PEM PKCS#8 Ed25519 private key; any other kind of key is refused.
  static Result<SigningKey> load(const std::filesystem::path& path);
  // A new random key.
  static Result<SigningKey> generate();

  // The raw 64-byte signature of message.
  Result<std::string> sign(std::string_view message) const;
  // The raw 32 bytes of the public key, in base64: the form the launcher's
  // key list takes.
  std::string public_key_base64() const;
  // The private key as PEM PKCS#8.
  Result<std::string> private_pem() const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };
  explicit SigningKey(evp_pkey_st* key) : key_(key) {}
  std::unique_ptr<evp_pkey_st, KeyFree> key_;
};

std::string encode_base64(std::string_view bytes);

// Writes a new key pair into folder (made if missing): the private key with
// mode 0600, the public key beside it. A key already there is never
// replaced. Gives the public key in base64.
Result<std::string> write_key_pair(const std::filesystem::path& folder);

}  // namespace launcher::publish
