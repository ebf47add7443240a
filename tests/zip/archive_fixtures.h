#pragma once

// Test archives made by real tools (zip, 7zz, python3's zipfile, zstd, xz),
// so that the reader is checked against archives it did not write.

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::test {

// Runs a shell command in folder; fails the test when it exits non-zero.
void run_in(const std::filesystem::path& folder, const std::string& command);

// Runs a python3 script in folder (the script sees its folder as the cwd).
void python_in(const std::filesystem::path& folder, const std::string& script);

// Deterministic content: text with repeats near and far, and random bytes.
std::string sample_text(std::size_t size, unsigned seed);
std::string sample_random(std::size_t size, unsigned seed);
// Data that makes Deflate64 use its own codes: matches longer than 258
// bytes and distances beyond 32 KiB.
std::string sample_long_matches(std::size_t size, unsigned seed);

// Replaces every occurrence of from by to (same length) in a file, e.g. to
// put bytes into entry names that the writing tool would not accept.
void patch_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to);

// The compression methods of an archive's entries as python3 lists them.
std::string methods_of(const std::filesystem::path& archive);

}  // namespace launcher::test
