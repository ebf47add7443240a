#pragma once

// The other half of arg_decoder.h: an answer or event payload is a record
// with a `members` table (or a WireLayout), encoded member by member in table
// order. A variant encodes whichever answer it holds; an empty optional and
// nullptr encode as null.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/json.h"

namespace launcher {

template <class T>
Json encode_answer(const T& value);

namespace detail {

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

}  // namespace detail

template <class T>
Json encode_answer(const T& value) {
  if constexpr (std::same_as<T, Json>) {
    return value;
  } else if constexpr (std::same_as<T, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, bool> || std::is_arithmetic_v<T>) {
    return Json(value);
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? encode_answer(*value) : Json(nullptr);
  } else if constexpr (detail::is_vector<T>::value) {
    Json items = Json::array();
    for (const auto& item : value) items.push_back(encode_answer(item));
    return items;
  } else if constexpr (detail::is_variant<T>::value) {
    return std::visit([](const auto& held) { return encode_answer(held); }, value);
  } else {
    static_assert(Record<T>, "an answer is a record, a list, a variant or a plain value");
    Json object = Json::object();
    const auto put = [&](const auto& m) {
      const auto& field = value.*(m.field);
      if constexpr (detail::is_optional<std::remove_cvref_t<decltype(field)>>::value) {
        if (m.absent_when_empty && !field) return;
      }
      object[m.key] = encode_answer(field);
    };
    std::apply([&](const auto&... m) { (put(m), ...); }, members_of<T>());
    return object;
  }
}

}  // namespace launcher
