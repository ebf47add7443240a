#include "launcher/commands/size_label.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace launcher {

namespace {

constexpr double kGib = 1073741824;
constexpr double kMib = 1048576;

// The page's fixed() for values that are never negative, step by step in
// the same double arithmetic so that both round alike.
std::string fixed(double value, std::size_t decimals) {
  double factor = 1;
  for (std::size_t i = 0; i < decimals; ++i) factor *= 10;
  const double magnitude = value * factor;
  // Products such as 1.005 * 100 land a hair under the half; the nudge lets
  // true halves round up.
  const double units = std::floor(magnitude + 0.5 + magnitude * std::numeric_limits<double>::epsilon() * 4);
  const double whole = std::floor(units / factor);
  std::string fraction = std::to_string(static_cast<std::uint64_t>(units - whole * factor));
  fraction.insert(0, decimals - fraction.size(), '0');
  return std::to_string(static_cast<std::uint64_t>(whole)) + "." + fraction;
}

}  // namespace

std::string size_label(std::uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  return value > kGib ? fixed(value / kGib, 2) + " GB" : fixed(value / kMib, 1) + " MB";
}

}  // namespace launcher
