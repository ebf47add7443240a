#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/app/result.h"
#include "launcher/platform/archive_files.h"

namespace launcher::fuzz {

// The input as a file to read: an anonymous in-memory file, reused for every
// input, so no disk is touched.
Result<platform::InputFile> memory_file(const std::uint8_t* data, std::size_t size);

}  // namespace launcher::fuzz
