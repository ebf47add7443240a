#pragma once

#include <cstddef>

#include "launcher/zip/zip_reader.h"

namespace launcher::zip {

// Whether decoding the entries on threads of their own, while the calling
// thread writes, beats one thread doing both: it does where decoding is the
// larger part of the work (bzip2, LZMA, XZ, Deflate64), not where the
// entries are stored or decode about as fast as they are written (Deflate,
// Zstandard), since what the threads decode is handed over at a cost near
// that of writing it.
bool decoding_pays_on_threads(const ZipReader& reader, std::size_t threads);

}  // namespace launcher::zip
