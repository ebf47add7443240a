/*
 * Loads, makes, uses and stores Ed25519 keys through OpenSSL. A SigningKey owns its EVP_PKEY from
 * load or generate until it is destroyed, and signing and export only borrow it. write_key_pair
 * generates a key, exports both halves and stores each through write_new_file, which does not
 * overwrite. OpenSSL reports errors in a per-thread queue, which openssl_error reads and empties.
 */
#include "launcher/publish/signing_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <system_error>

#include "launcher/platform/file.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_io.h"

namespace launcher::publish {

namespace {

constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr unsigned kPrivateKeyMode = 0600;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());  // NOLINT: OpenSSL takes bytes as unsigned char
}
unsigned char* bytes_of(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());  // NOLINT: as above
}

// Takes the oldest queued error and drops the rest, so that a later failure does not report a
// leftover from this one.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Writes content as a new file at path with mode: made under a unique name,
// synced, then linked to its name, which fails if anything stands there.
Result<> write_new_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  // The temporary file stands in the same folder because a hard link cannot cross file systems.
  std::filesystem::path temporary = path;
  temporary += ".XXXXXX";
  auto file = platform::File::create_unique(temporary);
  if (!file) return failure("cannot write in " + path.parent_path().string() + ": " + file.error().text());
  // The mode is set before any content goes in, so the key's bytes are not written under a
  // different mode. Each later step runs only if the one before it succeeded.
  auto written = file->set_mode(mode);
  if (written) written = file->write_all(content);
  if (written) written = file->sync();
  if (written) written = file->close();
  std::error_code linked;
  // Linking refuses an existing path, where a rename could replace it. The temporary name is then
  // removed in either case; after a successful link the content lives on under path.
  if (written) std::filesystem::create_hard_link(temporary, path, linked);
  (void)platform::remove_file(temporary);
  if (!written) return failure("cannot write " + path.string() + ": " + written.error().text());
  if (linked) return failure("cannot write " + path.string() + ": " + linked.message());
  return {};
}

}  // namespace

void SigningKey::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Result<SigningKey> SigningKey::load(const std::filesystem::path& path) {
  const auto text = platform::read_whole_file(path);
  if (!text) return failure("cannot read the signing key " + path.string() + ": " + text.error());
  // The BIO reads straight from text without copying it, so text must outlive bio.
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  if (key == nullptr) return failure(path.string() + " is not a PEM private key");
  // Ownership is taken before the type check, so the key is also freed when it is refused.
  SigningKey loaded(key);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    return failure(path.string() + " is not an Ed25519 private key (emberfall-publish keygen makes one)");
  }
  return loaded;
}

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return failure("cannot make an Ed25519 key: " + openssl_error());
  return SigningKey(key);
}

Result<std::string> SigningKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::string signature(kSignatureSize, '\0');
  // Passed in as the room in the buffer and set by OpenSSL to the bytes written, hence the
  // comparison with 64 afterwards.
  std::size_t length = signature.size();
  // Ed25519 hashes the message itself: no digest is named.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), bytes_of(signature), &length, bytes_of(message), message.size()) != 1 ||
      length != kSignatureSize) {
    return failure("cannot sign: " + openssl_error());
  }
  return signature;
}

std::string SigningKey::public_key_base64() const {
  std::string raw(kPublicKeySize, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), bytes_of(raw), &length) != 1 || length != kPublicKeySize) return {};
  return encode_base64(raw);
}

Result<std::string> SigningKey::private_pem() const {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM comes out unencrypted.
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failure("cannot write the private key: " + openssl_error());
  }
  char* data = nullptr;
  // data points into memory the BIO owns, so it is copied into the string before bio is freed on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string encode_base64(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. A 64-byte signature needs 66 / 3 * 4 + 1 = 89; the call returns 88, and the resize
  // cuts off the NUL.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int length = EVP_EncodeBlock(bytes_of(text), bytes_of(bytes), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

Result<std::string> write_key_pair(const std::filesystem::path& folder) {
  const auto private_path = folder / kPrivateKeyName;
  const auto public_path = folder / kPublicKeyName;
  // Both names are checked before anything is made, so one leftover half of a pair is enough to
  // refuse. A file that appears after this check is still caught by the link step in
  // write_new_file.
  for (const auto& path : {private_path, public_path}) {
    if (platform::link_info(path)) return failure(path.string() + " already exists; a signing key is never replaced");
  }
  if (auto made = platform::make_folders(folder); !made) {
    return failure("cannot make the folder " + folder.string() + ": " + made.error().text());
  }
  auto key = SigningKey::generate();
  if (!key) return failure(key.error());
  auto pem = key->private_pem();
  if (!pem) return failure(pem.error());
  const std::string public_key = key->public_key_base64();
  if (auto written = write_new_file(private_path, *pem, kPrivateKeyMode); !written) return failure(written.error());
  // The file ends with a newline, while the returned string has none.
  if (auto written = write_new_file(public_path, public_key + "\n", 0644); !written) return failure(written.error());
  return public_key;
}

}  // namespace launcher::publish
