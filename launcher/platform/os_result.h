#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "launcher/app/os_error.h"
#include "launcher/app/result.h"

namespace launcher::platform {

// A failed system call. The number is kept for callers that decide by it
// (a missing file, a folder that already exists); text() is what answers
// carry: "No space left on device (os error 28)".
struct OsError {
  int code = 0;
  std::string text() const { return system_error_text(code); }
};

template <class T = void>
using OsResult = std::expected<T, OsError>;

inline std::unexpected<OsError> os_failure(int code) { return std::unexpected(OsError{code}); }

// The same result with the error as its text, for callers that only pass
// the failure on.
template <class T>
Result<T> with_text(OsResult<T> result) {
  if (!result) return failure(result.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace launcher::platform
