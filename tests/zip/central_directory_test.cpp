// Which end record and which directory records the reader takes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/zip/central_directory.h"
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
using test::read_file;

// Writers without ZIP64 let the count wrap at 16 bits; the directory's size
// still holds every record.
TEST(CentralDirectory, WrappedEntryCountReadsEveryRecord) {
  test::TempDir dir;
  python_in(dir.path(),
            kZipWriter + "write_zip('a.zip', [dict(name=b'%05d' % i) for i in range(70000)], count=70000 & 0xFFFF)");
  auto file = platform::InputFile::open(dir / "a.zip");
  ASSERT_TRUE(file);
  auto directory = zip::read_central_directory(*file);
  ASSERT_TRUE(directory) << directory.error();
  ASSERT_EQ(directory->entries.size(), 70000u);
  EXPECT_EQ(directory->entries.back().name, "69999");
}

// The directory is held in memory whole, so its claimed size is bounded
// before anything is read (a sparse file claims 300 MiB here).
TEST(CentralDirectory, OversizedDirectoryIsRefusedBeforeItIsRead) {
  test::TempDir dir;
  python_in(dir.path(), R"(
import struct
size = 300 << 20
with open('a.zip', 'wb') as f:
    f.write(b'PK\x01\x02')
    f.truncate(size)
    f.seek(size)
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, size, 0, 0))
)");
  auto file = platform::InputFile::open(dir / "a.zip");
  ASSERT_TRUE(file);
  auto directory = zip::read_central_directory(*file);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "unsupported Zip archive: Central directory is larger than 256 MiB");
}

TEST_F(Extract, EntryCountThatDisagreesIsOnlyACount) {
  struct Case {
    const char* label;
    const char* make;  // python lines in the test folder writing a.zip
  };
  const Case cases[] = {
      {"fewer counted", "write_zip('a.zip', entries, count=1)"},
      {"none counted", "write_zip('a.zip', entries, count=0)"},
      {"more counted (zip tool)",
       "import os, subprocess\n"
       "for e in entries: open(e['name'].decode(), 'wb').write(e['data'])\n"
       "subprocess.run(['zip', '-q', 'a.zip', 'one.txt', 'two.txt', 'three.txt'], check=True)\n"
       "d = bytearray(open('a.zip', 'rb').read()); i = d.rfind(b'PK\\x05\\x06'); d[i + 8] += 1; d[i + 10] += 1\n"
       "open('a.zip', 'wb').write(d)\n"
       "for e in entries: os.remove(e['name'].decode())"},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    python_in(dir.path(), kZipWriter +
                              "entries = [dict(name=b'one.txt', data=b'1'), dict(name=b'two.txt', data=b'2'), "
                              "dict(name=b'three.txt', data=b'3')]\n" +
                              c.make);
    ASSERT_EQ(error_of(extract()), "ok") << c.label;
    EXPECT_EQ(read_file(out / "one.txt") + read_file(out / "two.txt") + read_file(out / "three.txt"), "123") << c.label;
  }
}

// The comment may end in another end record; the one whose directory is
// found where it says is taken.
TEST_F(Extract, EndRecordWhoseDirectoryIsFound) {
  struct Case {
    const char* label;
    const char* comment;  // python expression; zipfile is imported
  };
  const Case cases[] = {
      {"a second archive in the comment", "inner()"},
      {"an empty archive's end record closing the comment", "b'an empty archive follows: ' + empty()"},
      {"a second ZIP64 archive in the comment", "inner(zip64=True)"},
      {"end signatures throughout the comment", "b'PK\\x05\\x06' * 1000"},
  };
  for (const Case& c : cases) {
    for (const bool zip64 : {false, true}) {
      fs::remove_all(out);
      python_in(dir.path(), std::string(R"(
import io, zipfile
def archive(name, comment=b'', zip64=False):
    zipfile.ZIP_FILECOUNT_LIMIT = 0 if zip64 else 0xFFFF
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, name * 3)
        z.comment = comment
    return buffer.getvalue()
def inner(zip64=False): return archive('inner.txt', zip64=zip64)
def empty():
    buffer = io.BytesIO()
    zipfile.ZipFile(buffer, 'w').close()
    return buffer.getvalue()
open('a.zip', 'wb').write(archive('outer.txt', )") +
                                c.comment + ", zip64=" + (zip64 ? "True" : "False") + "))");
      ASSERT_EQ(error_of(extract()), "ok") << c.label << (zip64 ? ", ZIP64 outside" : "");
      EXPECT_EQ(read_file(out / "outer.txt"), "outer.txtouter.txtouter.txt") << c.label;
      EXPECT_FALSE(fs::exists(out / "inner.txt")) << c.label;
    }
  }
}

}  // namespace
}  // namespace launcher
