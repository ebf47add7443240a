// The extract_archive command through the headless host.

#include <gtest/gtest.h>

#include "tests/support/headless_process.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"
#include "tests/zip/extract_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Runs extract_archive in a separate host process and checks its JSON answers, its progress events
// and the files it leaves. Archives are written into a temporary folder before the host starts,
// and one host then serves the calls of a test in turn. An ordinary archive is unpacked and
// removed, a file that is no archive is reported and kept, and an archive with impossible sizes is
// reported and removed without a target folder or a progress event.
TEST(ExtractArchiveCommand, AnnouncesThenAnswers) {
  test::TempDir dir;
  fs::create_directories(dir / "src" / "Data");
  test::write_file(dir / "src" / "Data" / "patch.mpq", test::sample_random(50000, 9));
  // Run inside src so that entry names begin with Data/, which is the layout expected below the
  // target.
  test::run_in(dir / "src", "zip -q -r ../client.zip Data");
  // An HTML page under a .zip name: it holds no end record, so the search for one fails.
  test::write_file(dir / "page.zip", "<html>Service Unavailable</html>");

  test::HeadlessProcess host{{.config_home = dir / "config"}};
  auto ok = host.call("extract_archive",
                      {{"archivePath", (dir / "client.zip").string()}, {"destDir", (dir / "game").string()}});
  EXPECT_EQ(ok["answer"], (Json{{"success", true}}));
  EXPECT_EQ(test::read_file(dir / "game" / "Data" / "patch.mpq"), test::sample_random(50000, 9));
  EXPECT_FALSE(fs::exists(dir / "client.zip"));

  auto bad = host.call("extract_archive",
                       {{"archivePath", (dir / "page.zip").string()}, {"destDir", (dir / "game").string()}});
  EXPECT_EQ(bad["answer"], (Json{{"error", "invalid Zip archive: Could not find EOCD"}}));
  EXPECT_TRUE(fs::exists(dir / "page.zip"));

  // Read before the third call, so the count covers the two extractions above: the one that worked
  // and the one that failed.
  const auto events = host.events("extract-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"status", "Распаковка..."}}));

  // A number where a path belongs, and no destDir: the reply carries "refused" in place of an
  // "answer".
  auto refused = host.call("extract_archive", {{"archivePath", 1}});
  EXPECT_TRUE(refused.contains("refused")) << refused;
}

// Sizes that the archive's own bytes cannot hold are damage, whatever the
// disk has free: refused as such before the space is measured, and the
// archive is not kept for a try that could never work.
TEST(ExtractArchiveCommand, ImpossibleSizesAreDamageNotAShortage) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string make;  // python lines writing the archive A
    std::string error;
  };
  const std::string outside = "invalid Zip archive: Entry data lies outside the archive";
  // A 32-bit field of 0xFFFFFFFF sends the reader to the ZIP64 extra field for the real value.
  // With 2**64 - 1 there, adding any offset above zero wraps to a small number, so a plain sum
  // would seem to fit. The 10000-byte case fits inside its file, thanks to the 20000-byte
  // neighbour, but not inside its own 3 bytes.
  std::vector<Case> cases = {
      {"zip64_all_ones",  // 140 bytes
       "write_zip(A, [dict(name=b'a', extra=zip64_extra(2**64 - 1, 2**64 - 1))])\n"
       "patch_central(A, compressed=0xFFFFFFFF, uncompressed=0xFFFFFFFF)",
       outside},
      {"stored_larger_than_the_file",
       "write_zip(A, [dict(name=b'a.bin', data=b'abc', extra=zip64_extra(1 << 40))])\n"
       "patch_central(A, uncompressed=0xFFFFFFFF)",
       "invalid Zip archive: Entry declares 1099511627776 bytes, more than its 3 bytes of data can hold"},
      {"stored_larger_than_its_data",
       "write_zip(A, [dict(name=b'a.bin', data=b'abc'), dict(name=b'b.bin', data=bytes(20000))])\n"
       "patch_central(A, uncompressed=10000)",
       "invalid Zip archive: Entry declares 10000 bytes, more than its 3 bytes of data can hold"},
      {"compressed_size_past_the_end",
       "write_zip(A, [dict(name=b'a.bin', data=bytes(1000), method=8, extra=zip64_extra(1 << 40))])\n"
       "patch_central(A, compressed=1 << 31, uncompressed=0xFFFFFFFF)",
       outside},
      {"zip64_compressed_size_past_the_end",
       "write_zip(A, [dict(name=b'a.bin', method=8, packed=bytes(100), extra=zip64_extra(1 << 41, 1 << 40))])\n"
       "patch_central(A, compressed=0xFFFFFFFF, uncompressed=0xFFFFFFFF)",
       outside},
      {"header_past_the_directory",
       "write_zip(A, [dict(name=b'a.bin', data=bytes(1000), method=8, extra=zip64_extra(1 << 40))])\n"
       "patch_central(A, offset=1 << 30, uncompressed=0xFFFFFFFF)",
       outside},
      {"second_entry_past_the_end",
       "write_zip(A, [dict(name=b'a.bin', data=b'a'), "
       "dict(name=b'b.bin', data=bytes(1000), method=8, extra=zip64_extra(1 << 40))])\n"
       "patch_central(A, index=1, compressed=5000, uncompressed=0xFFFFFFFF)",
       outside},
  };
  // More content than each method can make of 100 bytes.
  for (const int method : {8, 9, 12, 14, 93, 95}) {
    // Deflate, for one, yields at most about 1032 bytes per input byte, so 100 bytes give roughly
    // 103200, far below 1 << 50.
    cases.push_back({"method_" + std::to_string(method),
                     "write_zip(A, [dict(name=b'a.bin', method=" + std::to_string(method) +
                         ", packed=bytes(100), extra=zip64_extra(1 << 50))])\n"
                         "patch_central(A, uncompressed=0xFFFFFFFF)",
                     "invalid Zip archive: Entry declares 1125899906842624 bytes, more than its 100 bytes of data "
                     "can hold"});
  }
  std::string script = test::kZipWriter;
  // Each case's lines write to A, so A is set anew before them and one Python run makes every
  // archive.
  for (const Case& c : cases) script += "A = '" + c.name + ".zip'\n" + c.make + "\n";
  test::python_in(dir.path(), script);
  // Local header 30 + 1 + 20, directory record 46 + 1 + 20 and end record 22 make 140 bytes, where
  // 1 is the name and 20 the ZIP64 field.
  ASSERT_EQ(fs::file_size(dir / "zip64_all_ones.zip"), 140u);

  test::HeadlessProcess host{{.config_home = dir / "config"}};
  for (const Case& c : cases) {
    const fs::path archive = dir / (c.name + ".zip");
    auto answer =
        host.call("extract_archive", {{"archivePath", archive.string()}, {"destDir", (dir / "game").string()}});
    EXPECT_EQ(answer["answer"], (Json{{"error", c.error}})) << c.name;
    EXPECT_FALSE(fs::exists(archive)) << c.name << ": kept for a retry";
    // The target is shared by all cases and must never appear. For second_entry_past_the_end this
    // means the good first entry is not written either, so every record is checked before the
    // first write.
    EXPECT_FALSE(fs::exists(dir / "game")) << c.name << ": written";
  }
  EXPECT_TRUE(host.events("extract-progress").empty());
}

}  // namespace
}  // namespace launcher
