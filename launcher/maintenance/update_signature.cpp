// The installer's signature, checked with OpenSSL's Ed25519.

#include "launcher/maintenance/update_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace launcher {

namespace {

constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kDigestSize = 32;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct VerifyContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());  // NOLINT: OpenSSL takes bytes as unsigned char
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_base64_letter(text[i])) return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock ignores padding and counts its zero bytes in the length.
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),  // NOLINT: as above
                                      bytes_of(text), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) return std::nullopt;
  bytes.resize(bytes.size() - padding);
  return bytes;
}

bool update_signature_valid(std::string_view public_key, std::string_view signature, std::string_view digest) {
  const auto key_bytes = decode_base64(public_key);
  const auto signature_bytes = decode_base64(signature);
  if (!key_bytes || key_bytes->size() != kPublicKeySize) return false;
  if (!signature_bytes || signature_bytes->size() != kSignatureSize) return false;
  if (digest.size() != kDigestSize) return false;

  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*key_bytes), key_bytes->size()));
  const std::unique_ptr<EVP_MD_CTX, VerifyContextFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // Ed25519 hashes internally: no digest is named, and the message is the
  // installer's digest itself.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), bytes_of(*signature_bytes), signature_bytes->size(), bytes_of(digest),
                          digest.size()) == 1;
}

}  // namespace launcher
