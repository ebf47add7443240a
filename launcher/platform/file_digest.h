#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace launcher::platform {

inline constexpr std::size_t kHashBlockSize = 65536;

// SHA-256 of the whole file as 64 lowercase hex digits; nothing when the
// file cannot be opened or a read fails.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);
// The same, reading through the caller's buffer (any length but 0), so a
// thread that hashes many files reuses one.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path, std::span<char> buffer);

// A published SHA-256 in the form the digests here take (64 hex digits, in
// lower case); nothing for any other text, which is then not checked.
std::optional<std::string> expected_sha256(const std::optional<std::string>& published);

// SHA-256 taken piece by piece, for a file hashed while it is written.
class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  void restart();
  void add(std::string_view bytes);
  // The first `length` bytes of a file; false when they cannot all be read.
  bool add_file(const std::filesystem::path& path, std::uint64_t length);
  // 64 lowercase hex digits of everything added; empty when the library
  // failed. The stream may go on taking bytes afterwards.
  std::string hex_digest() const;
  // The same digest as its 32 raw bytes; empty when the library failed.
  std::string digest() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

}  // namespace launcher::platform
