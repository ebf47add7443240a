#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The server's own add-ons, kept enabled in every account's list, in the
// order they are handled.
inline constexpr std::array<std::string_view, 3> kInHouseAddons = {"Cinderpass", "Lonevault", "Hearthhome"};

// The content of an add-on list (AddOns.txt, valid UTF-8) with the in-house
// add-ons enabled: the first entry of each that is disabled is switched on,
// a missing one is appended. Nothing when the list already enables all of
// them and must stay as it is.
std::optional<std::string> enable_in_house_addons(std::string_view text);

}  // namespace launcher
