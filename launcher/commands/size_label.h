#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// A size as the page writes it: "<n.n> MB" up to 1 GiB, "<n.nn> GB" above,
// binary units, halves rounded up, a full stop for the decimal point.
std::string size_label(std::uint64_t bytes);

}  // namespace launcher
