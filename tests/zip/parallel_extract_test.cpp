// Decoding entries on several threads changes nothing a player can see: the
// same files, the same answer, the archive kept or removed alike.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "launcher/platform/fault_injection.h"
#include "launcher/zip/extract_zip.h"
#include "launcher/zip/parallel_extract.h"
#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"
#include "tests/zip/extract_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::kZipWriter;
using test::python_in;
using test::read_file;

// Python helpers for the cases: deterministic text and bytes.
const std::string kSamples = kZipWriter + R"(
import random
def text(n, seed):
    r = random.Random(seed)
    words = [b'ember', b'realm', b'archive ', b'quest\n', b'mana', b'gold ', b'dragon']
    return b''.join(r.choices(words, k=n // 4 + 1))[:n]
def noise(n, seed):
    return random.Random(seed).randbytes(n)
garbage = b'\xff' * 64
)";

// Every file and folder below root: folders as "/", files as their content.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

struct Outcome {
  std::string answer;
  std::map<std::string, std::string> tree;
  bool archive_kept = false;
};

class ParallelExtract : public testing::Test {
 protected:
  test::TempDir dir;
  fs::path archive = dir / "a.zip";

  // Extracts a copy of the archive into a folder of its own.
  Outcome run(const std::string& label, const zip::ExtractOptions& options) {
    const fs::path copy = dir / (label + ".zip");
    const fs::path out = dir / label;
    fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
    Outcome outcome;
    outcome.answer = error_of(zip::extract_zip(copy, out, options));
    outcome.tree = tree_of(out);
    outcome.archive_kept = fs::exists(copy);
    return outcome;
  }
};

struct Case {
  const char* label;
  const char* script;  // python lines writing a.zip with kSamples at hand
  const char* answer;  // "ok", or how the error text starts
};

const Case kCases[] = {
    {"many small entries",
     "write_zip('a.zip', [dict(name=b'd%d/f%d.txt' % (i % 7, i), data=text(i * 37 % 3000, i), method=[0, 8, 12, 14][i "
     "% "
     "4]) for i in range(300)])",
     "ok"},
    // Several decoder output chunks, so one entry streams through the queue.
    {"one big entry",
     "write_zip('a.zip', [dict(name=b'big.bin', data=text(2 << 20, 1) + noise(1 << 19, 2), method=8)])", "ok"},
    {"mixed methods, folders, empty and repeated entries",
     "write_zip('a.zip', [dict(name=b'a/'), dict(name=b'c\\\\d\\\\')] +\n"
     "  [dict(name=b'a/m%d.txt' % m, data=text(200000, m), method=m) for m in (0, 8, 12, 14, 93, 95)] +\n"
     "  [dict(name=b'empty.txt'), dict(name=b'a/same.txt', data=text(50000, 3), method=12), dict(name=b'e/'),\n"
     "   dict(name=b'a/same.txt', data=b'later wins', method=8), dict(name=b'c\\\\d\\\\in.txt', data=b'x')])",
     "ok"},
    {"unsafe names",
     "write_zip('a.zip', [dict(name=n, data=n * 100, method=8) for n in [b'../../evil.txt', "
     "b'C:\\\\Windows\\\\x.dll',\n"
     "  b'/abs/root.txt', b'..', b'./', b'..\\\\..\\\\up\\\\y.txt', b'../', b'dir\\\\sub\\\\', "
     "b'\\\\\\\\srv\\\\share\\\\u.txt']])",
     "ok"},
    // The early entry is slow to fail (its checksum is checked at its end);
    // the later one fails at its first byte, well before it in time.
    {"damaged early entry and a later one",
     "write_zip('a.zip', [dict(name=b'big.txt', data=text(1 << 20, 4), method=12, crc=1)] +\n"
     "  [dict(name=b'f%d.txt' % i, data=text(5000, i), method=8) for i in range(30)] +\n"
     "  [dict(name=b'bad.txt', data=b'x' * 100, method=8, packed=garbage)])",
     "Invalid checksum"},
    {"damaged middle entry and a later one",
     "write_zip('a.zip', [dict(name=b'f%d.txt' % i, data=text(400000, i), method=12) for i in range(6)] +\n"
     "  [dict(name=b'mid.txt', data=text(300000, 9), method=8, packed=zlib.compressobj(9, zlib.DEFLATED, "
     "-15).compress(text(300000, 9))[:20000] + garbage)] +\n"
     "  [dict(name=b'g%d.txt' % i, data=text(5000, i), method=0, crc=i) for i in range(6)])",
     "Invalid deflate data"},
    {"damaged late entry and the last one",
     "write_zip('a.zip', [dict(name=b'f%d.txt' % i, data=text(20000, i), method=14) for i in range(40)] +\n"
     "  [dict(name=b'late.txt', data=text(600000, 5), method=93, crc=7), dict(name=b'last.txt', data=b'y', "
     "method=8, packed=garbage)])",
     "Invalid checksum"},
    {"unsupported method before a damaged entry",
     "write_zip('a.zip', [dict(name=b'f%d.txt' % i, data=text(100000, i), method=12) for i in range(4)] +\n"
     "  [dict(name=b'ppmd.txt', data=b'z', method=98, packed=b'z'), dict(name=b'bad.txt', data=b'z' * 9, method=8, "
     "packed=garbage)])",
     "unsupported Zip archive: Compression method not supported"},
    // The directory stays whole; the data of the later entries is cut away.
    {"truncated archive",
     "write_zip('a.zip', [dict(name=b'f%d.txt' % i, data=text(60000, i), method=8) for i in range(12)])\n"
     "d = open('a.zip', 'rb').read()\n"
     "start = struct.unpack_from('<I', d, len(d) - 6)[0]\n"
     "cut = d.find(b'PK\\x03\\x04', d.find(b'f7.txt') - 30)\n"
     "tail = bytearray(d[start:])\n"
     "struct.pack_into('<I', tail, len(tail) - 6, cut - 40)\n"
     "open('a.zip', 'wb').write(d[:cut - 40] + tail)",
     "invalid Zip archive: "},
    // The writer fails, not a decoder: the decoders ahead are stopped.
    {"file in the way of a folder",
     "write_zip('a.zip', [dict(name=b'foo', data=text(100000, 1), method=8), dict(name=b'foo/bar', data=b'x')] +\n"
     "  [dict(name=b'g%d.txt' % i, data=text(200000, i), method=12) for i in range(8)])",
     "Not a directory (os error 20)"},
};

// Each case in one thread, on several threads, and on several threads with
// a queue so small that every decoder waits for the writer.
TEST_F(ParallelExtract, SameFilesAndAnswerAsOneThread) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    python_in(dir.path(), kSamples + "import struct, zlib\n" + c.script);
    const Outcome one = run("one", {.threads = 1});
    ASSERT_TRUE(one.answer.starts_with(c.answer)) << one.answer;
    EXPECT_EQ(one.archive_kept, one.answer != "ok");
    EXPECT_FALSE(one.tree.empty());
    // With no room in memory every entry but the one being written waits in
    // a scratch file, or, without them, holds its decoder up.
    const zip::ExtractOptions several[] = {
        {.threads = 4}, {.threads = 3, .queue_bytes = 1}, {.threads = 3, .queue_bytes = 1, .scratch_bytes = 0}};
    for (const zip::ExtractOptions& options : several) {
      const Outcome many = run("many", options);
      EXPECT_EQ(many.answer, one.answer) << options.threads << " threads";
      EXPECT_EQ(many.archive_kept, one.archive_kept) << options.threads << " threads";
      EXPECT_TRUE(many.tree == one.tree) << options.threads << " threads: the files differ";
      fs::remove_all(dir / "many");
    }
    fs::remove_all(dir / "one");
  }
}

// Decoders never run further ahead of the writer than the queue allows,
// whatever the entries hold: with no room at all each may hold one chunk of
// its output (at most 1 MiB).
TEST_F(ParallelExtract, QueueBoundsTheDecodedBytesWaiting) {
  python_in(
      dir.path(),
      kSamples + "write_zip('a.zip', [dict(name=b'f%d.bin' % i, data=noise(4 << 20, i), method=8) for i in range(8)])");
  zip::ParallelPeaks peaks;
  const Outcome outcome = run("out", {.threads = 4, .queue_bytes = 1, .scratch_bytes = 0, .peaks = &peaks});
  ASSERT_EQ(outcome.answer, "ok");
  EXPECT_EQ(outcome.tree.size(), 8u);
  EXPECT_GT(peaks.queued_bytes, 0u);
  EXPECT_LE(peaks.queued_bytes, std::size_t{4} << 20);
  EXPECT_EQ(peaks.scratch_bytes, 0u);
}

// Stored content is copied by the writer straight from the archive: it
// never waits in the queue or in scratch files.
TEST_F(ParallelExtract, StoredEntriesAreCopiedByTheWriter) {
  python_in(dir.path(), kSamples +
                            "write_zip('a.zip', [dict(name=b'f%d.bin' % i, data=noise(3 << 20, i), method=0) for i in "
                            "range(6)] + [dict(name=b'small.txt', data=text(9000, 1), method=8)])");
  const Outcome one = run("one", {.threads = 1});
  ASSERT_EQ(one.answer, "ok");
  zip::ParallelPeaks peaks;
  const Outcome many =
      run("many", {.threads = 3, .queue_bytes = 1 << 19, .scratch_bytes = std::uint64_t{64} << 20, .peaks = &peaks});
  ASSERT_EQ(many.answer, "ok");
  EXPECT_TRUE(many.tree == one.tree) << "the files differ";
  EXPECT_LE(peaks.queued_bytes, std::size_t{9000});
  EXPECT_EQ(peaks.scratch_bytes, 0u);
}

// Big entries decode side by side: those the writer has not reached wait in
// scratch files, within their limit, and nothing of them shows in the
// target. When scratch files cannot be made, or the disk fills while one is
// written, the entry's other chunks wait in memory and the files are the
// same.
TEST_F(ParallelExtract, BigEntriesWaitInScratchFiles) {
  python_in(dir.path(), kSamples +
                            "write_zip('a.zip', [dict(name=b'f%d.bin' % i, data=text(1 << 16, i) * 20 + "
                            "noise(1 << 18, i), method=[8, 12, 14][i % 3]) for i in range(6)])");
  const Outcome one = run("one", {.threads = 1});
  ASSERT_EQ(one.answer, "ok");
  const std::uint64_t limit = std::uint64_t{3} << 20;
  const std::string scratch_path = (dir / "many").string() + "/";
  for (const char* label : {"scratch files", "none can be made", "disk full"}) {
    SCOPED_TRACE(label);
    std::optional<platform::InjectedFault> fault;
    if (label == std::string_view("none can be made")) {
      fault.emplace(platform::FileOperation::open, scratch_path, EACCES);
    } else if (label == std::string_view("disk full")) {
      fault.emplace(platform::InjectedFault::short_write(scratch_path));
    }
    zip::ParallelPeaks peaks;
    const Outcome many = run("many", {.threads = 3, .queue_bytes = 1 << 19, .scratch_bytes = limit, .peaks = &peaks});
    EXPECT_EQ(many.answer, "ok");
    EXPECT_TRUE(many.tree == one.tree) << "the files differ";
    if (fault.has_value()) {
      EXPECT_GT(fault->hits(), 0u);
    } else {
      EXPECT_GT(peaks.scratch_bytes, std::uint64_t{1} << 19);
      EXPECT_LE(peaks.scratch_bytes, limit);
    }
    fs::remove_all(dir / "many");
  }
}

// Left to choose, extraction decodes on threads of its own only where
// decoding is the larger part of the work: stored entries, and those that
// decode about as fast as they are written, cost more to hand over than
// the threads gain.
TEST_F(ParallelExtract, ThreadsAreChosenByWhatTheEntriesNeed) {
  struct Choice {
    const char* label;
    const char* methods;  // of the eight entries, in turn
    bool decoding_threads;
  };
  const Choice choices[] = {
      {"stored", "[0]", false}, {"deflate", "[8]", false},
      {"zstd", "[93]", false},  {"deflate and stored", "[8, 0]", false},
      {"bzip2", "[12]", true},  {"lzma", "[14]", true},
      {"xz", "[95]", true},     {"bzip2 and stored", "[12, 0]", true},
  };
  const bool several_cores = std::thread::hardware_concurrency() > 1;
  for (const Choice& c : choices) {
    python_in(dir.path(), kSamples + "m = " + c.methods +
                              "\nwrite_zip('a.zip', [dict(name=b'f%d.txt' % i, data=text(300000, i), "
                              "method=m[i % len(m)]) for i in range(8)])");
    zip::ParallelPeaks peaks{.decoding_threads = 99};
    const Outcome outcome = run("out", {.threads = 0, .peaks = &peaks});
    EXPECT_EQ(outcome.answer, "ok") << c.label;
    EXPECT_EQ(outcome.tree.size(), 8u) << c.label;
    EXPECT_EQ(peaks.decoding_threads > 0, c.decoding_threads && several_cores)
        << c.label << ": " << peaks.decoding_threads << " decoding threads";
    fs::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace launcher
