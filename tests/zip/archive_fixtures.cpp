/*
 * Builds test archives by running shell commands and Python scripts in a given folder, and makes
 * the content to put in them from seeded generators, so the same size and seed give the same
 * bytes. Finished files can then be altered in place or asked which compression methods they use.
 * Failures are reported through gtest assertions, which leave only the helper itself, so a calling
 * test goes on unless it checks for them.
 */
#include "tests/zip/archive_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/support/temp_dir.h"

namespace launcher::test {

namespace {

// Makes one shell word of the text. A single quote cannot be escaped inside single quotes, so it
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void run_in(const std::filesystem::path& folder, const std::string& command) {
  const std::string full = "cd " + quoted(folder.string()) + " && " + command;
  const int status = std::system(full.c_str());
  ASSERT_EQ(status, 0) << full;
}

void python_in(const std::filesystem::path& folder, const std::string& script) {
  write_file(folder / "make_fixture.py", script);
  // The script is removed so that it does not end up in an archive made of the folder later. After
  // a failure && skips the rm and the script stays.
  run_in(folder, EMBERFALL_TEST_PYTHON " make_fixture.py && rm make_fixture.py");
}

std::string sample_text(std::size_t size, unsigned seed) {
  static constexpr const char* kWords[] = {"ember",  "realm", "client", "archive ", "заклинание", "\n",
                                           "dragon", "gold",  "  ",     "quest",    "mana",       "Interface\\AddOns"};
  std::mt19937 rng(seed);
  std::string out;
  // The last step overshoots size by at most 24 bytes (a 20-byte Cyrillic word and five digits),
  // so the string does not reallocate. The cut to size can split a UTF-8 character.
  out.reserve(size + 32);
  while (out.size() < size) {
    out += kWords[rng() % std::size(kWords)];
    if (rng() % 7 == 0) out += std::to_string(rng() % 100000);
  }
  out.resize(size);
  return out;
}

std::string sample_random(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string sample_long_matches(std::size_t size, unsigned seed) {
  const std::string block = sample_random(40000, seed);  // repeats 40000 bytes back
  std::string out;
  while (out.size() < size) {
    out += block;
    out += std::string(70000, 'z');  // one run longer than any Deflate match
    out += sample_text(5000, seed + static_cast<unsigned>(out.size()));
  }
  out.resize(size);
  return out;
}

void patch_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  std::string content = read_file(file);
  std::size_t count = 0;
  // The search resumes one byte on, so bytes just written can be part of the next match: aa to ba
  // turns aaa into baa and then bba.
  for (std::size_t at = content.find(from); at != std::string::npos; at = content.find(from, at + 1)) {
    content.replace(at, from.size(), to);
    ++count;
  }
  ASSERT_GT(count, 0u) << "nothing to patch in " << file;
  write_file(file, content);
}

// Gives the distinct methods as a sorted Python list, such as [0, 8] for stored and deflated
// entries. The result is empty when the command cannot be run or Python fails.
std::string methods_of(const std::filesystem::path& archive) {
  const std::string command = EMBERFALL_TEST_PYTHON
                              " -c \"import sys, zipfile; print(sorted({i.compress_type for i in "
                              "zipfile.ZipFile(sys.argv[1]).infolist()}), end='')\" " +
                              quoted(archive.string());
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

}  // namespace launcher::test
