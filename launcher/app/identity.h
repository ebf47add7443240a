/*
 * Holds the product name and application identifier as compile-time string constants.
 */
#pragma once

namespace launcher {

inline constexpr const char* kProductName = "Emberfall";
inline constexpr const char* kApplicationId = "ru.emberfall.launcher";

}  // namespace launcher
