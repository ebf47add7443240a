/*
 * Builds failure values from a fixed prefix and a copied detail: "Could not find EOCD" passed to
 * invalid_archive() becomes "invalid Zip archive: Could not find EOCD". The prefix tells damage,
 * missing features and read failures apart.
 */
#pragma once

// The reader's failure texts: structure, missing features, read failures.

#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher::zip {

inline std::unexpected<std::string> invalid_archive(std::string_view detail) {
  return failure("invalid Zip archive: " + std::string(detail));
}

inline std::unexpected<std::string> unsupported_archive(std::string_view detail) {
  return failure("unsupported Zip archive: " + std::string(detail));
}

inline std::unexpected<std::string> io_error(std::string_view system_text) {
  return failure("i/o error: " + std::string(system_text));
}

}  // namespace launcher::zip
