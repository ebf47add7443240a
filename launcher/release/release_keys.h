#pragma once

// The public keys a release may be signed with, as the build setting
// EMBERFALL_RELEASE_PUBLIC_KEYS lists them.

#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/result.h"

namespace launcher {

// The raw 32-byte Ed25519 keys of a list of base64 keys separated by ";" or
// ",", blanks around each allowed. An empty list (a developer build) gives no
// key; an entry that is not the base64 of exactly 32 bytes, or an empty entry
// between separators, is refused with the reason.
Result<std::vector<std::string>> parse_release_keys(std::string_view list);

}  // namespace launcher
