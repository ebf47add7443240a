#pragma once

#include <cstdint>

#include "launcher/app/result.h"
#include "launcher/zip/central_directory.h"

namespace launcher::zip {

// What writing every entry puts on disk, by the sizes the directory
// declares. Sizes the archive's own bytes cannot hold (data past the
// directory, more content than the method can make of the compressed
// bytes) are refused as damage: no disk could take them, and no second try
// of the same bytes does better. Entries the reader
// refuses (encrypted, unknown method) are never written and count nothing.
Result<std::uint64_t> unpacked_size(const CentralDirectory& directory);

}  // namespace launcher::zip
