/*
 * Builds the text by recursion on the type alone, with no value of T needed. Plain types end the
 * recursion, optionals and lists add words around the shape of their value_type, and a record
 * joins the shapes of its members in the order members_of gives them.
 */
#pragma once

// The JSON shape of a wire type, written out for the command reference:
// `{path: string, size: integer}`, `array of …`, `string or null`.

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

#include "launcher/app/answer_encoder.h"

namespace launcher {

template <class T>
std::string wire_shape() {
  if constexpr (std::same_as<T, JsonText>) {
    return "the server's document as written";
  } else if constexpr (std::same_as<T, Json>) {
    return "any JSON value";
  } else if constexpr (std::same_as<T, std::nullptr_t>) {
    return "null";
  } else if constexpr (std::same_as<T, std::string>) {
    return "string";
  } else if constexpr (std::same_as<T, bool>) {
    // Has to be tested before the integers: std::is_integral_v<bool> is true, so bool would
    // otherwise read "integer".
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (detail::is_optional<T>::value) {
    return wire_shape<typename T::value_type>() + " or null";
  } else if constexpr (detail::is_vector<T>::value) {
    return "array of " + wire_shape<typename T::value_type>();
  } else {
    static_assert(Record<T>, "a wire type is a record, a list or a plain value");
    std::string shape = "{";
    // A size above 1 means a member already follows the brace, so the first gets no comma: "{"
    // grows to "{path: string", then "{path: string, size: integer".
    std::apply(
        [&](const auto&... m) {
          ((shape += (shape.size() > 1 ? ", " : "") + std::string(m.key) + ": " +
                     wire_shape<std::remove_cvref_t<decltype(std::declval<T>().*(m.field))>>()),
           ...);
        },
        members_of<T>());
    shape += "}";
    if constexpr (ArrayFormRecord<T>) {
      shape += " (or the same values as an array, in this order)";
    }
    return shape;
  }
}

}  // namespace launcher
