// Every method holds an entry to what the archive declares: its size, the
// end of its compressed data, and no more decoder memory than real archives
// need.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"
#include "tests/zip/extract_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::Extract;
using test::kZipWriter;
using test::python_in;

// Packs one entry with each compression method, edits the sizes or window that the archive
// declares, and checks the exact error text and what is left on disk. Each test has
// write_one_entry make a.zip in the fixture's folder, patches it through a zip_writer.py helper,
// and then calls extract(). Order matters: the archive must be written before it is patched, and
// the output of the case before is cleared first so that it cannot satisfy a check.
struct Method {
  const char* label;
  // Zip's own method number; it goes into the script and is compared with what methods_of reads
  // back.
  int number;
};

const Method kMethods[] = {{"stored", 0}, {"deflate", 8}, {"deflate64", 9}, {"bzip2", 12},
                           {"lzma", 14},  {"zstd", 93},   {"xz", 95}};

// a.zip holding entry.bin: 7-Zip writes Deflate64, zip_writer.py the others.
void write_one_entry(const fs::path& folder, int method, const std::string& data) {
  test::write_file(folder / "entry.bin", data);
  if (method == 9) {
    // 7zz a updates an archive that is already there, so callers remove a.zip first.
    test::run_in(folder, "7zz a -bd -bso0 -tzip -mm=Deflate64 a.zip entry.bin");
  } else {
    python_in(folder, kZipWriter +
                          "write_zip('a.zip', [dict(name=b'entry.bin', data=open('entry.bin', 'rb').read(), "
                          "method=" +
                          std::to_string(method) + ")])");
  }
  fs::remove(folder / "entry.bin");
  // A failed ASSERT leaves this helper only, not the test that called it.
  ASSERT_EQ(test::methods_of(folder / "a.zip"), "[" + std::to_string(method) + "]");
}

TEST_F(Extract, DeclaredSizeBoundsEveryEntry) {
  const std::string data = test::sample_text(200000, 21);
  struct Declared {
    std::uint64_t size;
    std::string error;
  };
  // The entry really holds 200000 bytes, so two sizes are too small and one is 1000 too large.
  // Zero must be enforced like the others, not read as unknown.
  const Declared declared[] = {
      {50000, "invalid Zip archive: Entry holds more than its declared size of 50000 bytes"},
      {0, "invalid Zip archive: Entry holds more than its declared size of 0 bytes"},
      {201000, "invalid Zip archive: Entry holds 200000 bytes, less than its declared size of 201000 bytes"},
  };
  for (const Method& m : kMethods) {
    fs::remove(archive);
    write_one_entry(dir.path(), m.number, data);
    // Packed once per method and set aside, because patch_sizes edits a.zip in place and each
    // declared size needs an unpatched copy.
    fs::rename(archive, dir / "true_size.zip");
    for (const Declared& d : declared) {
      fs::remove_all(out);
      fs::copy_file(dir / "true_size.zip", archive, fs::copy_options::overwrite_existing);
      python_in(dir.path(), kZipWriter + "patch_sizes('a.zip', uncompressed=" + std::to_string(d.size) + ")");
      EXPECT_EQ(error_of(extract()), d.error) << m.label;
      // file_size throws when the file is missing, so this also needs the entry to have been
      // created, even for a declared size of 0.
      EXPECT_LE(fs::file_size(out / "entry.bin"), d.size) << m.label << ": written past the declared size";
      EXPECT_TRUE(fs::exists(archive)) << m.label;
    }
  }
}

// Compressed data cut short by the sizes the directory gives.
TEST_F(Extract, CutEntriesFailAtOnce) {
  const std::string data = test::sample_text(200000, 22) + test::sample_long_matches(200000, 23);
  for (const Method& m : kMethods) {
    fs::remove_all(out);
    fs::remove(archive);
    write_one_entry(dir.path(), m.number, data);
    python_in(dir.path(),
              kZipWriter +
                  "import zipfile\n"
                  "patch_sizes('a.zip', compressed=zipfile.ZipFile('a.zip').infolist()[0].compress_size // 2)");
    // Stored data has no end marker, so half of 400000 bytes just looks like a short entry; the
    // other methods notice that their stream stops.
    const std::string expected =
        m.number == 0 ? "invalid Zip archive: Entry holds 200000 bytes, less than its declared size of 400000 bytes"
                      : "Unexpected end of compressed data";
    EXPECT_EQ(error_of(extract()), expected) << m.label;
    EXPECT_TRUE(fs::exists(archive)) << m.label;
  }
}

// Dictionaries and windows up to 256 MiB are decoded; larger ones are
// refused before memory is taken for them.
TEST_F(Extract, DecoderMemoryIsBounded) {
  const std::string data = test::sample_text(100000, 24);
  const std::string refused = "unsupported Zip archive: Entry needs more than 256 MiB of memory to decompress";
  struct Case {
    const char* label;
    int method;
    // Base-2 logarithm of the declared size: 28 gives 1 << 28, which is 256 MiB, and 30 gives 1
    // GiB.
    int window_log;
    std::string error;
  };
  const Case cases[] = {
      {"lzma 256 MiB", 14, 28, "ok"}, {"lzma 1 GiB", 14, 30, refused}, {"xz 256 MiB", 95, 28, "ok"},
      {"xz 1 GiB", 95, 30, refused},  {"zstd 256 MiB", 93, 28, "ok"},  {"zstd 1 GiB", 93, 30, refused},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    fs::remove(archive);
    write_one_entry(dir.path(), c.method, data);
    // Just the declaration grows. The data stays at 100000 bytes, so an accepted case must still
    // decode to the same content.
    python_in(dir.path(), kZipWriter + "declare_window('a.zip', " + std::to_string(c.method) + ", " +
                              std::to_string(c.window_log) + ")");
    EXPECT_EQ(error_of(extract()), c.error) << c.label;
    if (c.error == "ok") {
      EXPECT_TRUE(test::read_file(out / "entry.bin") == data) << c.label;
    }
  }
}

}  // namespace
}  // namespace launcher
