/*
 * Generates an Ed25519 key pair in memory, signs with it and hands out keys and signatures as
 * text. The constructor makes the key and encodes its public half once; the other methods use the
 * private half. The constructor and sign() throw when OpenSSL fails, while private_key_pem()
 * returns an empty string.
 */
#include "tests/support/release_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace launcher::test {

// Defined here so that the header needs no OpenSSL. EVP_PKEY_free accepts null, so a constructor
// that throws before a key exists still cleans up.
struct ReleaseSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());  // NOLINT: OpenSSL takes bytes as unsigned char
}

}  // namespace

std::string base64_text(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends. A 32-byte key needs 11 * 4 + 1 = 45; the resize below drops the NUL and leaves 44.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),  // NOLINT: as above
                                      bytes_of(bytes), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

ReleaseSigner::ReleaseSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_->pkey == nullptr) throw std::runtime_error("OpenSSL made no Ed25519 key");
  std::string raw(32, '\0');
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, reinterpret_cast<unsigned char*>(raw.data()),  // NOLINT: as above
                                  &size) != 1 ||
      size != raw.size()) {
    throw std::runtime_error("OpenSSL gave no raw public key");
  }
  public_key_ = base64_text(raw);
}

// Defaulted here because unique_ptr needs the complete Key to delete it.
ReleaseSigner::~ReleaseSigner() = default;

std::string ReleaseSigner::sign(std::string_view bytes) const {
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest argument must be null and the whole message goes
  // in with one call.
  const bool signed_ok =
      context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,  // NOLINT: as above
                     bytes_of(bytes), bytes.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok || size != signature.size()) throw std::runtime_error("OpenSSL did not sign");
  return base64_text(signature);
}

std::string ReleaseSigner::private_key_pem() const {
  BIO* out = BIO_new(BIO_s_mem());
  std::string pem;
  if (out != nullptr && PEM_write_bio_PrivateKey(out, key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    // data points into the BIO's memory, so it is copied before BIO_free.
    pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(out);
  return pem;
}

}  // namespace launcher::test
