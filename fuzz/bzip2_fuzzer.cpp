// Decodes each input as one bzip2 stream with the launcher's decoder, in
// pieces of the size its first byte picks, and with libbz2. Both must give
// the same bytes and the same verdict.

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "launcher/zip/bzip2_decoder.h"

namespace {

// Output past this is cut off on both sides, which keeps memory and time
// bounded; one block alone may expand to tens of megabytes.
constexpr std::size_t kMaxOutput = 2 << 20;
constexpr char kOutputLimit[] = "output limit reached";

using launcher::Result;
using launcher::zip::Bzip2Decoder;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "bzip2 decoder: %s\n", why);
  std::abort();
}

struct Reference {
  std::string output;
  bool limited = false;
  Result<> outcome;
};

// libbz2's answer, in the words the archive reader used for it.
Reference decode_with_libbz2(std::span<const char> stream) {
  Reference ref;
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) fail("libbz2 init");
  s.next_in = const_cast<char*>(stream.data());
  s.avail_in = static_cast<unsigned>(stream.size());
  char buffer[64 << 10];
  while (true) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    const int rc = BZ2_bzDecompress(&s);
    const std::size_t produced = sizeof buffer - s.avail_out;
    ref.output.append(buffer, std::min(produced, kMaxOutput - ref.output.size()));
    if (rc == BZ_STREAM_END) break;
    if (rc == BZ_DATA_ERROR) {
      ref.outcome = launcher::failure("bzip2: corrupt compressed data");
      break;
    }
    if (rc == BZ_DATA_ERROR_MAGIC) {
      ref.outcome = launcher::failure("bzip2: not bzip2 data");
      break;
    }
    if (rc != BZ_OK) fail("libbz2 failed otherwise");
    if (ref.output.size() >= kMaxOutput) {
      ref.limited = true;
      break;
    }
    if (produced == 0 && s.avail_in == 0) {
      ref.outcome = launcher::failure("Unexpected end of compressed data");
      break;
    }
  }
  BZ2_bzDecompressEnd(&s);
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Kept across inputs, as the archive reader keeps its decoder across
  // entries: each run must start clean.
  static Bzip2Decoder decoder;

  const std::size_t piece = data[0] + 1u;
  std::span<const char> rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reference ref = decode_with_libbz2(rest);

  std::size_t matched = 0;
  const Result<> ours = decoder.run(
      [&rest, piece]() -> Result<std::span<const char>> {
        const auto next = rest.first(std::min(piece, rest.size()));
        rest = rest.subspan(next.size());
        return next;
      },
      [&](std::string_view chunk) -> Result<> {
        const std::string_view ahead = std::string_view(ref.output).substr(std::min(matched, ref.output.size()));
        const std::size_t comparable = std::min(chunk.size(), ahead.size());
        if (chunk.substr(0, comparable) != ahead.substr(0, comparable)) fail("different output");
        if (comparable < chunk.size()) {
          if (ref.limited || matched + comparable >= kMaxOutput) return launcher::failure(kOutputLimit);
          if (ref.outcome) fail("more output than libbz2");
        }
        matched += chunk.size();
        return {};
      });

  if (ref.limited || (!ours && ours.error() == kOutputLimit)) return 0;
  if (ours.has_value() != ref.outcome.has_value())
    fail(ours ? "accepted what libbz2 refuses" : "refused what libbz2 accepts");
  if (!ours && ours.error() != ref.outcome.error()) fail("different error");
  if (ours && matched != ref.output.size()) fail("less output than libbz2");
  return 0;
}
