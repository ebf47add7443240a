// The digest the hash cache records and verification compares.

#include "launcher/state/file_digest.h"

#include <openssl/evp.h>

#include <memory>

#include "launcher/platform/file.h"

namespace launcher {

namespace {

// Lets unique_ptr free the context on every early return of sha256_of_file.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string lowercase_hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{length} * 2);
  for (unsigned i = 0; i < length; ++i) {
    // The high four bits come first, so the byte 0xAF is written "af".
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

  // Left uninitialised, because only the bytes a read has filled are hashed.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBlockSize);
  for (;;) {
    const auto got = file->read_some(std::span(buffer.get(), kHashBlockSize));
    if (!got) return std::nullopt;
    // A read of zero bytes is the end of the file. An empty file therefore still gets a digest,
    // that of no bytes, and not the empty result of a failure.
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), *got) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  // Set by the final call: 32 for SHA-256, hence 64 digits, though the array has room for the
  // longest digest.
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return lowercase_hex(digest, length);
}

}  // namespace launcher
