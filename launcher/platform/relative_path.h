#pragma once

// The one reading of names that come from outside (manifest paths, archive
// entry names, add-on folder names): "/" and "\" both separate, and no
// drive or UNC prefix, root, "." or ".." ever leads out of the folder the
// name is joined to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

struct RelativePathRule {
  enum class Unsafe {
    // A name with a NUL, a root, a drive ("X:" at its start, any X) or a
    // ".." component is refused: a manifest that names such a file is wrong.
    refuse,
    // The name is cut at a NUL and its prefix (root, letter drive, UNC or
    // device path) and ".." components are dropped: an archive is unpacked
    // as well as it can be.
    drop,
  };
  Unsafe unsafe = Unsafe::refuse;
  // The name must be one component as it stands: no separator, no colon
  // (a drive or a Windows stream), not empty, "." or "..".
  bool single_name = false;
};

// The plain components of name, without empty and "." ones; nothing when
// the rule refuses it.
std::optional<std::vector<std::string>> relative_components(std::string_view name, RelativePathRule rule);

// Whether the rule accepts name, without building its components.
bool is_safe_relative_path(std::string_view name, RelativePathRule rule);

}  // namespace launcher::platform
