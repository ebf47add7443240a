// Decodes each input as one Deflate64 stream, twice: handed over whole, and
// in pieces of the size its first byte picks. The split must not change what
// comes out.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "launcher/zip/inflate64.h"

namespace {

// Output past this is cut off, which keeps memory and time bounded. It is
// above the decoder's 1 MiB chunk, so the history kept between chunks is
// exercised.
constexpr std::size_t kMaxOutput = 2 << 20;
constexpr char kOutputLimit[] = "output limit reached";

// The most a stream can hold: a match of 65538 bytes costs at least 18 bits
// (a 1-bit length code, 16 extra bits, a 1-bit distance code). A little
// reading past the end is allowed for the decoder's look-ahead.
constexpr std::size_t kLookAhead = 16;
std::size_t most_output(std::size_t stream_size) { return ((stream_size + kLookAhead) * 8 / 18 + 1) * 65538; }

using launcher::Result;
using launcher::zip::Inflate64;

bool limited(const Result<>& outcome) { return !outcome && outcome.error() == kOutputLimit; }

Inflate64::Source pieces_of(std::span<const char>& stream, std::size_t piece) {
  return [&stream, piece]() -> Result<std::span<const char>> {
    const auto next = stream.first(std::min(piece, stream.size()));
    stream = stream.subspan(next.size());
    return next;
  };
}

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "Deflate64 decoder: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Kept across inputs, as the archive reader keeps its decoder across
  // entries: each run must start clean. Fresh ones would cost more in page
  // faults than the decoding itself.
  static Inflate64 whole_decoder, split_decoder;
  static std::string output;

  const std::size_t piece = data[0] + 1u;
  const std::span<const char> stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::size_t most = most_output(stream.size());
  output.clear();
  std::span<const char> rest = stream;
  const Result<> whole = whole_decoder.run(pieces_of(rest, std::max<std::size_t>(stream.size(), 1)),
                                           [most](std::string_view chunk) -> Result<> {
                                             if (chunk.size() > most - output.size()) {
                                               fail("more output than the stream can encode");
                                             }
                                             if (chunk.size() > kMaxOutput - output.size()) {
                                               return launcher::failure(kOutputLimit);
                                             }
                                             output.append(chunk);
                                             return {};
                                           });

  // Output is handed on as it is made, so a failing stream may give more or
  // less of it before the failure shows; never different bytes.
  std::size_t matched = 0;
  rest = stream;
  const Result<> split = split_decoder.run(pieces_of(rest, piece), [&](std::string_view chunk) -> Result<> {
    if (chunk.size() > kMaxOutput - matched) return launcher::failure(kOutputLimit);
    const std::string_view ahead = matched < output.size() ? std::string_view(output).substr(matched) : "";
    const std::size_t comparable = std::min(chunk.size(), ahead.size());
    if (chunk.substr(0, comparable) != ahead.substr(0, comparable)) fail("different output");
    if (comparable < chunk.size() && whole) fail("more output than in one piece");
    matched += chunk.size();
    return {};
  });

  if (limited(whole) || limited(split)) return 0;
  if (whole.has_value() != split.has_value()) fail("different outcome");
  if (!whole && whole.error() != split.error()) fail("different error");
  if (whole && matched != output.size()) fail("less output than in one piece");
  return 0;
}
