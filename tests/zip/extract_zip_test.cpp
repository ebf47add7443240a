// extract_zip against archives made by real tools and by hand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/zip/extract_zip.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"
#include "tests/zip/extract_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::Extract;
using test::python_in;
using test::read_file;
using test::run_in;
using test::write_file;

// Builds archives with zip, 7-Zip, Python and zip_writer.py, extracts them through the fixture,
// and compares error texts and the resulting files. Commands run in src write ../a.zip and scripts
// run in the temporary folder write a.zip, which is the same file and the one extract() reads.
// Success removes that archive and failure keeps it, so loops write it again for each case, and
// most clear the target first. One table test calls safe_relative_components directly, without an
// archive.
const std::string& kWriter = test::kZipWriter;

// One archive per tool and method: a large text file (several output
// chunks, so Deflate64's window moves), random bytes and one empty file.
struct MethodCase {
  const char* label;
  const char* command;  // run in src; writes ../a.zip from the files there
  const char* methods;  // as python3 lists them
};

const MethodCase kMethodCases[] = {
    {"zip stored", "zip -q -0 -r ../a.zip .", "[0]"},
    {"zip deflate", "zip -q -9 -r ../a.zip .", "[0, 8]"},
    {"zip from a pipe, data descriptor", "cat big.txt | zip -q ../a.zip -", "[8]"},
    {"7z deflate64", "7zz a -bd -bso0 -tzip -mm=Deflate64 ../a.zip .", "[0, 9]"},
    {"7z bzip2", "7zz a -bd -bso0 -tzip -mm=BZip2 ../a.zip .", "[0, 12]"},
    {"7z lzma", "7zz a -bd -bso0 -tzip -mm=LZMA ../a.zip .", "[0, 14]"},
    {"python bzip2",
     EMBERFALL_TEST_PYTHON " -c \"import os, zipfile; z = zipfile.ZipFile('../a.zip', 'w', zipfile.ZIP_BZIP2); "
                           "[z.write(n) for n in sorted(os.listdir('.'))]\"",
     "[12]"},
    {"python lzma",
     EMBERFALL_TEST_PYTHON " -c \"import os, zipfile; z = zipfile.ZipFile('../a.zip', 'w', zipfile.ZIP_LZMA); "
                           "[z.write(n) for n in sorted(os.listdir('.'))]\"",
     "[14]"},
    // Small limits make python write every ZIP64 record and field.
    {"python zip64",
     EMBERFALL_TEST_PYTHON " -c \"import os, zipfile; zipfile.ZIP64_LIMIT = 100; zipfile.ZIP_FILECOUNT_LIMIT = 2; "
                           "z = zipfile.ZipFile('../a.zip', 'w', zipfile.ZIP_DEFLATED); "
                           "[z.write(n) for n in sorted(os.listdir('.'))]; z.close(); "
                           "assert b'PK\\x06\\x06' in open('../a.zip', 'rb').read()\"",
     "[8]"},
    {"python zip64 local headers",
     EMBERFALL_TEST_PYTHON
     " -c \"import os, zipfile; z = zipfile.ZipFile('../a.zip', 'w', zipfile.ZIP_DEFLATED); "
     "[z.open(n, 'w', force_zip64=True).write(open(n, 'rb').read()) for n in sorted(os.listdir('.'))]\"",
     "[8]"},
    {"zstd tool", nullptr, "[93]"},
    {"xz tool", nullptr, "[95]"},
};

// Joins the folders and extract() of the fixture with GetParam(), so each row of kMethodCases runs
// as a test of its own with a fresh temporary folder.
class Methods : public Extract, public testing::WithParamInterface<MethodCase> {};

TEST_P(Methods, ContentMatchesTheOriginals) {
  const MethodCase& c = GetParam();
  // 5 MiB in all, which is 80 times Deflate64's 64 KiB window, so matches must still resolve after
  // the window has moved many times.
  const std::string big = test::sample_text(3 << 20, 1) + test::sample_long_matches(2 << 20, 2);
  const std::string random = test::sample_random(300000, 3);
  write_file(src / "big.txt", big);
  write_file(src / "random.bin", random);
  write_file(src / "empty", "");
  if (c.command != nullptr) {
    run_in(src, c.command);
  } else {
    // Wrapped in std::string because comparing two char pointers would compare addresses, not
    // text.
    const char* method = std::string(c.methods) == "[93]" ? "93" : "95";
    // make_fixture.py is skipped in the folder listing, or it would become an entry too.
    python_in(src, kWriter + "write_zip('../a.zip', [dict(name=n.encode(), data=open(n, 'rb').read(), method=" +
                       method + ") for n in sorted(__import__('os').listdir('.')) if n != 'make_fixture.py'])");
  }
  // Proves that the tool used the intended method. Without this, a tool that fell back to another
  // one would let the row pass while testing the wrong decoder.
  ASSERT_EQ(test::methods_of(archive), c.methods) << c.label;

  ASSERT_EQ(error_of(extract()), "ok") << c.label;
  // zip names an entry read from standard input "-", and that archive has no other entry to
  // compare.
  if (std::string(c.label).find("pipe") != std::string::npos) {
    EXPECT_EQ(read_file(out / "-"), big);
  } else {
    EXPECT_EQ(read_file(out / "big.txt"), big);
    EXPECT_EQ(read_file(out / "random.bin"), random);
    EXPECT_EQ(read_file(out / "empty"), "");
  }
  EXPECT_FALSE(fs::exists(archive)) << "a complete extraction removes the archive";
}

// GoogleTest accepts only letters, digits and underscores here, so "7z lzma" becomes 7z_lzma.
// Labels must still differ after the replacement, since duplicate names are rejected. The cast
// matters because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Tools, Methods, testing::ValuesIn(kMethodCases), [](const auto& info) {
  std::string name = info.param.label;
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Failures that leave the archive in place, with the reader's texts.
TEST_F(Extract, RefusedArchivesKeepTheArchive) {
  write_file(src / "a.txt", test::sample_text(100000, 4));
  write_file(src / "b.txt", test::sample_text(100000, 5));
  struct Case {
    const char* label;
    std::string make;  // shell command in src writing ../a.zip
    const char* error;
  };
  // The split case stores 200000 bytes without compression, so 64k parts cannot hold them in one
  // file. The last case adds 16 to the directory size in the end record and then inserts 16 bytes
  // just before that record. The directory still ends where it should, but after two good records
  // the reader meets text in place of a record signature. The size is edited first because the
  // insertion moves the end record away from i.
  const Case cases[] = {
      {"html page", "printf '<html><body>404 Not Found</body></html>' > ../a.zip",
       "invalid Zip archive: Could not find EOCD"},
      {"empty file", ": > ../a.zip", "invalid Zip archive: Could not find EOCD"},
      {"encrypted", "zip -q -P secret ../a.zip a.txt", "unsupported Zip archive: Password required to decrypt file"},
      {"split over disks", "zip -q -0 -s 64k ../a.zip a.txt b.txt",
       "unsupported Zip archive: Multi-disk ZIP files are not supported"},
      {"ppmd method", "7zz a -bd -bso0 -tzip -mm=PPMd ../a.zip a.txt",
       "unsupported Zip archive: Compression method not supported"},
      {"directory size covering bytes that are no record",
       "zip -q ../a.zip a.txt b.txt && " EMBERFALL_TEST_PYTHON " -c \"d = bytearray(open('../a.zip', 'rb').read()); "
       "i = d.rfind(b'PK\\x05\\x06'); d[i + 12] += 16; d[i:i] = b'no record at all'; "
       "open('../a.zip', 'wb').write(d)\"",
       "invalid Zip archive: Invalid central directory file header"},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    for (const auto& f : fs::directory_iterator(dir.path())) {
      // The prefix also matches the numbered parts of the split case, such as a.z01. A leftover
      // a.zip would be updated by zip and 7-Zip instead of being made anew.
      if (f.path().filename().string().starts_with("a.z")) fs::remove(f.path());
    }
    run_in(src, c.make);
    // Taken before the extraction, so that the comparison below shows the archive unchanged byte
    // for byte, not merely present.
    const auto before = read_file(archive);
    EXPECT_EQ(error_of(extract()), c.error) << c.label;
    EXPECT_EQ(read_file(archive), before) << c.label;
    // These archives are refused before a.txt is created, even where its directory record can be
    // read.
    EXPECT_FALSE(fs::exists(out / "a.txt")) << c.label;
  }
}

// SetUp makes just the source folder, so the open fails with ENOENT, which is 2 on Linux.
TEST_F(Extract, MissingArchiveGivesTheSystemText) {
  EXPECT_EQ(error_of(extract()), "No such file or directory (os error 2)");
}

TEST_F(Extract, EmptyArchiveWritesNothingAndIsRemoved) {
  // Closing a ZipFile without entries writes an end record and nothing else. That is a valid
  // archive, so it counts as completely extracted and is removed, but with no entry to write the
  // target is never made.
  python_in(dir.path(), "import zipfile; zipfile.ZipFile('a.zip', 'w').close()");
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(archive));
}

// The archive comment may hold anything, the end record's signature too.
TEST_F(Extract, CommentHoldingTheEndSignature) {
  // The signature in the comment lies nearer the end of the file than the real record does, so a
  // search from the back meets the false one first and has to go on past it.
  python_in(dir.path(),
            "import zipfile\n"
            "with zipfile.ZipFile('a.zip', 'w') as z:\n"
            "    z.writestr('x.txt', 'kept')\n"
            "    z.comment = b'a comment with PK\\x05\\x06 in the middle of it, and more text after'\n");
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_EQ(read_file(out / "x.txt"), "kept");
}

// A damaged middle entry: the ones before it are written, the archive stays.
TEST_F(Extract, DamagedEntryStopsAfterTheEntriesBeforeIt) {
  struct Case {
    const char* label;
    const char* method;
    const char* damage;  // python lines changing bytes d of the archive
    const char* error;
  };
  // The first case changes stored letters without changing their number, so the checksum alone can
  // reveal it. In the others, the search starts at 10 to skip the first entry's header, then adds
  // the 30 fixed bytes and the 7 of "mid.txt" to reach the stream. There 0x07 sets all three
  // header bits: last block, type 3. The zstd case overwrites the 4-byte frame signature.
  const Case cases[] = {
      {"wrong crc", "0", "i = d.find(b'second'); d[i:i + 6] = b'SECOND'", "Invalid checksum"},
      // A reserved block type in the first byte of the stream.
      {"deflate stream", "8", "i = d.find(b'PK\\x03\\x04', 10) + 30 + 7; d[i] = 0x07", "Invalid deflate data"},
      {"zstd frame", "93", "i = d.find(b'PK\\x03\\x04', 10) + 30 + 7; d[i:i + 4] = b'\\xff\\xff\\xff\\xff'", "zstd: "},
  };
  for (const Case& c : cases) {
    fs::remove_all(out);
    python_in(dir.path(), kWriter + "write_zip('a.zip', [dict(name=b'first.txt', data=b'first' * 1000, method=" +
                              c.method + "), dict(name=b'mid.txt', data=b'second' * 3000, method=" + c.method +
                              "), dict(name=b'last.txt', data=b'third', method=" + c.method +
                              ")])\n"
                              "d = bytearray(open('a.zip', 'rb').read())\n" +
                              c.damage + "\nopen('a.zip', 'wb').write(d)");
    auto done = extract();
    ASSERT_FALSE(done) << c.label;
    // Compared by prefix because the zstd row gives just the start of its message.
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.label << ": " << done.error();
    // The entry before the damage is complete: "first" repeated 1000 times is 5000 bytes.
    EXPECT_EQ(read_file(out / "first.txt").size(), 5000u) << c.label;
    EXPECT_FALSE(fs::exists(out / "last.txt")) << c.label;
    EXPECT_TRUE(fs::exists(archive)) << c.label;
  }
}

// Keeps the first 1000 compressed bytes, counted from 37 (30 header bytes plus "big.txt"), and
// zeroes the rest up to the directory. Zeroing instead of deleting leaves every size and offset
// true, so the failure has to come from the data.
TEST_F(Extract, TruncatedDeflate64StreamFails) {
  write_file(src / "big.txt", test::sample_long_matches(500000, 7));
  run_in(src, "7zz a -bd -bso0 -tzip -mm=Deflate64 ../a.zip big.txt");
  // Cut the compressed data short but keep the directory intact.
  python_in(dir.path(),
            "d = bytearray(open('a.zip', 'rb').read())\n"
            "c = d.rfind(b'PK\\x01\\x02')\n"
            "start = 30 + 7\n"
            "d[start + 1000:c] = bytes(c - start - 1000)\n"
            "open('a.zip', 'wb').write(d)");
  auto done = extract();
  ASSERT_FALSE(done);
  // Zero bits may still decode as codes, so either the decoder rejects them or the checksum does;
  // both are accepted.
  EXPECT_TRUE(done.error().starts_with("Invalid Deflate64 data") || done.error() == "Invalid checksum") << done.error();
}

// Every name stays below the target, whatever it holds.
TEST_F(Extract, NamesAreReducedToSafeRelativePaths) {
  // Each entry's data is its own raw name, so a file's content tells which entry landed there. The
  // entry starting with "cut" holds "cut" instead, because its name is changed after writing.
  python_in(dir.path(), kWriter + R"(
names = [b'../../evil.txt', b'C:\\Windows\\x.dll', b'a\\b\\c.txt', b'/abs/root.txt', b'\\\\server\\share\\unc.txt',
         b'./dot/./x.txt', b'cut.txtZ../../beyond', b'..\\..\\up\\y.txt', b'../', b'dir\\sub\\']
entries = [dict(name=n, data=b'cut' if n.startswith(b'cut') else n) for n in names]
write_zip('a.zip', entries)
)");
  // Turns the Z into a NUL byte. Both strings are 8 bytes, so no length or offset in the archive
  // shifts, and the explicit 8 keeps the NUL in the std::string.
  test::patch_bytes(archive, "cut.txtZ", std::string("cut.txt\0", 8));
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_EQ(read_file(out / "evil.txt"), "../../evil.txt");
  EXPECT_EQ(read_file(out / "Windows" / "x.dll"), "C:\\Windows\\x.dll");
  EXPECT_EQ(read_file(out / "a" / "b" / "c.txt"), "a\\b\\c.txt");
  EXPECT_EQ(read_file(out / "abs" / "root.txt"), "/abs/root.txt");
  // Server and share are dropped together, as a drive letter is, and only the path below them
  // remains.
  EXPECT_EQ(read_file(out / "unc.txt"), "\\\\server\\share\\unc.txt");
  EXPECT_EQ(read_file(out / "dot" / "x.txt"), "./dot/./x.txt");
  EXPECT_EQ(read_file(out / "cut.txt"), "cut");
  EXPECT_EQ(read_file(out / "up" / "y.txt"), "..\\..\\up\\y.txt");
  // A trailing backslash marks a folder just as a slash does, although this entry carries data.
  EXPECT_TRUE(fs::is_directory(out / "dir" / "sub"));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  // Two steps up from the target is the parent of the temporary folder, where ../../evil.txt would
  // land if followed.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir / "beyond"));
}

// A name that cleans to nothing would name the target itself: the entry is
// skipped, and the target, not there yet, never becomes a file.
TEST_F(Extract, EntriesNamingNothingAreSkipped) {
  // Backslashes are escaped twice, for C++ and then for Python: the eight before srv become four
  // in the script and two in the name.
  for (const char* name : {"..", "C:", "\\\\\\\\srv\\\\share", ".", "/", "./", "C:/"}) {
    fs::remove_all(out);
    python_in(dir.path(), kWriter + "write_zip('a.zip', [dict(name=b'" + name +
                              "', data=b'nowhere'), dict(name=b'kept.txt', data=b'kept')])");
    ASSERT_EQ(error_of(extract()), "ok") << name;
    // The second entry needs the target as a folder. Had the first been written to the target's
    // own path, kept.txt could not be created.
    EXPECT_TRUE(fs::is_directory(out)) << name;
    EXPECT_EQ(read_file(out / "kept.txt"), "kept") << name;
  }
}

TEST(SafeRelativeComponents, Table) {
  struct Case {
    std::string_view raw;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"../../a/b.txt", {"a", "b.txt"}},
      {"C:\\x.txt", {"x.txt"}},
      {"c:x.txt", {"x.txt"}},
      {"\\\\?\\C:\\Windows\\x", {"Windows", "x"}},
      {"\\\\?\\UNC\\srv\\share\\x", {"x"}},
      {"\\\\.\\PhysicalDrive0\\x", {"x"}},
      {"a/./b//c", {"a", "b", "c"}},
      {"../", {}},
      {"1:x", {"1:x"}},
      {std::string_view("a\0b/c", 5), {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zip::safe_relative_components(c.raw), c.expected) << c.raw;
}

TEST_F(Extract, NameEncodings) {
  // Without flag bit 11 a name is read as code page 437, where 0x80, 0x81 and 0xE0 are Ç, ü and α;
  // with the bit it is UTF-8. A Unicode path field carries a checksum of the plain name it was
  // made for, so the one for plain.txt replaces that name, while the one made for other.txt does
  // not match stale.txt.
  python_in(dir.path(), kWriter + R"(
write_zip('a.zip', [
    dict(name=b'\x80\x81\xe0.txt', data=b'cp437'),
    dict(name='ü-utf8.txt'.encode(), data=b'utf8', flags=1 << 11),
    dict(name=b'plain.txt', data=b'unicode', extra=unicode_path_extra(b'plain.txt', 'имя.txt'.encode())),
    dict(name=b'stale.txt', data=b'stale', extra=unicode_path_extra(b'other.txt', 'неверно.txt'.encode())),
])
)");
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_EQ(read_file(out / "Çüα.txt"), "cp437");
  EXPECT_EQ(read_file(out / "ü-utf8.txt"), "utf8");
  EXPECT_EQ(read_file(out / "имя.txt"), "unicode");
  EXPECT_FALSE(fs::exists(out / "plain.txt"));
  EXPECT_EQ(read_file(out / "stale.txt"), "stale") << "a Unicode path made for another name is ignored";
}

TEST_F(Extract, LaterEntriesOverwriteAndExistingFilesStay) {
  fs::create_directories(out);
  // Far longer than the 6 bytes of "second", so a file overwritten without being truncated would
  // show leftover x characters.
  write_file(out / "same.txt", std::string(10000, 'x'));
  write_file(out / "untouched.txt", "mine");
  python_in(dir.path(), kWriter + R"(
write_zip('a.zip', [dict(name=b'same.txt', data=b'first'), dict(name=b'data/a.bin', data=b'nested'),
                    dict(name=b'same.txt', data=b'second')])
)");
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_EQ(read_file(out / "same.txt"), "second");
  EXPECT_EQ(read_file(out / "data" / "a.bin"), "nested");
  EXPECT_EQ(read_file(out / "untouched.txt"), "mine");
}

// The second entry needs foo as a folder, but the first has just made it a file. The extraction
// fails with ENOTDIR, 20 on Linux, and neither replaces nor removes the file.
TEST_F(Extract, FileInTheWayOfAFolder) {
  python_in(dir.path(),
            kWriter + "write_zip('a.zip', [dict(name=b'foo', data=b'file'), dict(name=b'foo/bar', data=b'x')])");
  EXPECT_EQ(error_of(extract()), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(out / "foo"), "file");
  EXPECT_TRUE(fs::exists(archive));
}

// A folder that cannot be made is not the failure: the file that was to go
// in it is, as missing. Tests run as root, whom only the immutable attribute
// keeps out.
TEST_F(Extract, FolderThatCannotBeMadeFailsItsFile) {
  fs::create_directories(out);
  python_in(dir.path(), kWriter + "write_zip('a.zip', [dict(name=b'sub/f.txt', data=b'x')])");
  // A nonzero status means the attribute could not be set, and then the folder could not be kept
  // from being made, so the test is skipped.
  if (std::system(("chattr +i '" + out.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no immutable attribute on this file system";
  }
  const auto result = extract();
  // Cleared right after the extraction and before its result is checked, because an immutable
  // folder could not be cleaned up with the temporary one.
  EXPECT_EQ(std::system(("chattr -i '" + out.string() + "'").c_str()), 0);
  // Error 2 comes from opening sub/f.txt in a folder that is not there; the refused mkdir would
  // give a permission error instead.
  EXPECT_EQ(error_of(result), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(archive));
}

TEST_F(Extract, TargetAndParentsAreCreated) {
  write_file(src / "f.txt", "deep");
  run_in(src, "zip -q -D ../a.zip f.txt");
  // extract() reads out when it is called, so the new target applies. None of x, y and z exists
  // yet.
  out = dir / "x" / "y" / "z";
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_EQ(read_file(out / "f.txt"), "deep");
}

// Links are never created; links already on disk are the player's and are
// followed, but a dangling one is never given a target.
TEST_F(Extract, SymbolicLinks) {
  fs::create_symlink("/etc/hostname", src / "link");
  // With -y zip stores the link itself, as an entry whose data is the target's path. Extraction
  // writes that path as the text of an ordinary file.
  run_in(src, "zip -q -y ../a.zip link");
  ASSERT_EQ(error_of(extract()), "ok");
  EXPECT_FALSE(fs::is_symlink(out / "link"));
  EXPECT_EQ(read_file(out / "link"), "/etc/hostname");

  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  write_file(outside / "linked.txt", "old");
  // The links go into the target that the extraction above created, and the loop below does not
  // clear it, since the links are what it tests.
  fs::create_symlink(outside / "linked.txt", out / "linked.txt");
  fs::create_symlink(outside, out / "sub");
  fs::create_symlink(outside / "missing", out / "gone");
  struct Case {
    const char* name;
    const char* error;
  };
  // The first name is a link to a file, the second passes through a link to a folder, and the
  // third passes through a link to nothing.
  for (const Case& c : {Case{"linked.txt", "ok"}, Case{"sub/new.txt", "ok"},
                        Case{"gone/new.txt", "No such file or directory (os error 2)"}}) {
    python_in(dir.path(), kWriter + "write_zip('a.zip', [dict(name=b'" + c.name + "', data=b'new')])");
    EXPECT_EQ(error_of(extract()), c.error) << c.name;
  }
  // The new content went through the link into the file outside, and the link itself was not
  // replaced.
  EXPECT_EQ(read_file(outside / "linked.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(out / "linked.txt"));
  EXPECT_EQ(read_file(outside / "new.txt"), "new");
  // symlink_status does not follow links, so even a dangling link at this place would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing")));
}

}  // namespace
}  // namespace launcher
