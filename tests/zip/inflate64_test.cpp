// The Deflate64 decoder on its own, fed a stream that 7-Zip wrote.

#include "launcher/zip/inflate64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/zip/archive_fixtures.h"

namespace launcher {
namespace {

// Decodes a raw Deflate64 stream through callbacks, with no archive reader in between.
// deflate64_stream packs sample data with 7-Zip and slices the compressed bytes out of the
// archive; decode feeds a prefix of them to a new decoder and gathers the output. Every shortened
// prefix must give the same error, and the whole stream must give back the original data.
struct Stream {
  std::string compressed;
  std::string plain;
};

Stream deflate64_stream() {
  test::TempDir dir;
  Stream s{.plain = test::sample_long_matches(300000, 31)};
  test::write_file(dir / "plain.bin", s.plain);
  test::run_in(dir.path(), "7zz a -bd -bso0 -tzip -mm=Deflate64 a.zip plain.bin");
  // The data starts after 30 fixed bytes, the name and the extra field. Their lengths come from
  // the local header, since the directory's extra field may differ.
  test::python_in(dir.path(),
                  "import struct, zipfile\n"
                  "info = zipfile.ZipFile('a.zip').infolist()[0]\n"
                  "assert info.compress_type == 9\n"
                  "d = open('a.zip', 'rb').read()\n"
                  "name, extra = struct.unpack_from('<HH', d, info.header_offset + 26)\n"
                  "at = info.header_offset + 30 + name + extra\n"
                  "open('stream.bin', 'wb').write(d[at:at + info.compress_size])");
  s.compressed = test::read_file(dir / "stream.bin");
  return s;
}

// Decodes the first kept bytes of the stream, handed out in small pieces.
Result<std::string> decode(const Stream& s, std::size_t kept) {
  std::string_view rest = std::string_view(s.compressed).substr(0, kept);
  // Captures rest by reference, so each call continues after the last piece. Once it is used up,
  // the returned piece is empty, which is how the decoder learns that input has ended.
  const zip::Inflate64::Source source = [&rest]() -> Result<std::span<const char>> {
    const std::size_t n = std::min<std::size_t>(rest.size(), 4096);
    const std::span<const char> piece(rest.data(), n);
    rest.remove_prefix(n);
    return piece;
  };
  std::string out;
  const zip::Inflate64::Sink sink = [&](std::string_view chunk) -> Result<> {
    out += chunk;
    // A decoder that runs on past its input is stopped here, not by the test's time limit.
    if (out.size() > 2 * s.plain.size()) return failure("output runs on");
    return {};
  };
  zip::Inflate64 decoder;
  auto done = decoder.run(source, sink);
  if (!done) return failure(done.error());
  return out;
}

TEST(Inflate64, CutStreamEndsAtOnce) {
  const Stream s = deflate64_stream();
  const std::size_t size = s.compressed.size();
  ASSERT_GT(size, 1000u);
  // Covers no input at all, a cut within the first bytes, one midway, and the loss of just the
  // final byte.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{100}, size / 2, size - 1}) {
    auto out = decode(s, kept);
    EXPECT_EQ(out ? "ok" : out.error(), "Unexpected end of compressed data") << kept << " of " << size;
  }
  auto whole = decode(s, size);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(*whole == s.plain);
}

}  // namespace
}  // namespace launcher
