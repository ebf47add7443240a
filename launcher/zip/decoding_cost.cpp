#include "launcher/zip/decoding_cost.h"

#include <algorithm>

#include "launcher/zip/decoders.h"

namespace launcher::zip {

namespace {

// Nanoseconds per byte of content on one core of the machines we measure
// on (bench/extract): decoding it, writing it, and handing it from a
// decoding thread to the writer (the copy into the queue, and for big
// entries behind the writer, the scratch file and back).
constexpr double kWrite = 0.4;
constexpr double kHandOver = 1.2;

double decode_cost(std::uint16_t method) {
  switch (method) {
    case Decoders::kDeflate:
    case Decoders::kZstd:
      return 0.7;
    case Decoders::kDeflate64:
      return 3;
    case Decoders::kLzma:
    case Decoders::kXz:
      return 8;
    case Decoders::kBzip2:
      return 15;
    default:  // stored content is copied by the writer; other methods are refused
      return 0;
  }
}

}  // namespace

bool decoding_pays_on_threads(const ZipReader& reader, std::size_t threads) {
  double decoding = 0;
  double writing = 0;
  double handing_over = 0;
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const auto size = static_cast<double>(reader.declared_size(i));
    const double cost = decode_cost(reader.method(i));
    decoding += size * cost;
    writing += size * kWrite;
    if (cost > 0) handing_over += size * kHandOver;
  }
  const double alone = decoding + writing;
  const double shared =
      std::max(writing + handing_over, decoding / static_cast<double>(std::max<std::size_t>(threads, 1)));
  return shared < alone;
}

}  // namespace launcher::zip
