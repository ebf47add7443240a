#pragma once

#include <filesystem>

namespace launcher::platform {

// The user's roaming application-data folder (XDG config home on Linux);
// empty when the system cannot name one.
std::filesystem::path roaming_data_folder();

// The user's folder for state kept between runs that is not worth roaming,
// such as logs (XDG state home on Linux); empty when the system cannot name
// one.
std::filesystem::path state_folder();

// The user's temporary folder.
std::filesystem::path temporary_folder();

}  // namespace launcher::platform
