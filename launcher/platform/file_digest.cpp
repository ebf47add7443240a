// The digest the hash cache records and verification compares.

#include "launcher/platform/file_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "launcher/platform/file.h"

namespace launcher::platform {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Two digits a byte, high half first: 0xAF gives index 10, then 15, so "af". Zero bytes give an
// empty string.
std::string lowercase_hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(std::size_t{length} * 2);
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> evp{EVP_MD_CTX_new()};
};

// Starts hashing at once, so a new stream takes add() without a restart() first.
Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) { restart(); }
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

// Drops whatever was added and clears an earlier failure, unless the context could not be
// allocated: then the stream stays failed.
void Sha256Stream::restart() {
  failed_ = !context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) != 1;
}

// A failure sticks: later bytes are skipped and digest() stays empty until restart(), so a hash
// with a gap in it is never given out.
void Sha256Stream::add(std::string_view bytes) {
  if (!failed_ && EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
}

// Adds the first length bytes of the file to what the stream already holds. On false, because the
// file did not open, a read failed or it ended early, the bytes read so far remain in the hash, so
// the caller has to restart() before using the stream for something else. A hashing failure shows
// in digest(), not here.
bool Sha256Stream::add_file(const std::filesystem::path& path, std::uint64_t length) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return false;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBlockSize);
  while (length > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHashBlockSize));
    const auto got = file->read_some(std::span(buffer.get(), want));
    if (!got || *got == 0) return false;
    add(std::string_view(buffer.get(), *got));
    length -= *got;
  }
  return true;
}

// The raw 32 bytes, or an empty string after a failure; update_signature_valid refuses an empty
// one by its size.
std::string Sha256Stream::digest() const {
  if (failed_) return {};
  // Finished on a copy, so the stream itself may go on.
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context_->evp.get()) != 1) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) return {};
  return {reinterpret_cast<const char*>(digest), length};
}

std::string Sha256Stream::hex_digest() const {
  const std::string bytes = digest();
  return lowercase_hex(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// Accepts exactly 64 hex digits and lowers them, so that the result can be compared as text with
// hex_digest() and sha256_of_file(). An absent or malformed value gives nullopt.
std::optional<std::string> expected_sha256(const std::optional<std::string>& published) {
  if (!published || published->size() != 64) return std::nullopt;
  std::string digest = *published;
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex_digit) return std::nullopt;
  }
  return digest;
}

// Hashes from the start to the end of the file, whatever its size, and an empty file has a digest
// too. The buffer must not be empty: a read of no bytes counts as the end of the file. Passing it
// in lets a caller use one buffer for many files.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path, std::span<char> buffer) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

  for (;;) {
    const auto got = file->read_some(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), *got) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return lowercase_hex(digest, length);
}

// For a single file: allocates a block for this call, left uninitialised because only bytes a read
// has filled are hashed.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashBlockSize);
  return sha256_of_file(path, std::span(buffer.get(), kHashBlockSize));
}

}  // namespace launcher::platform
