#pragma once

// One decoder for every argument type a command may take. An argument struct
// (and every record inside one) lists its members in a static `members` tuple
// of member(key, &T::field); the decoder walks that table. Keys are the wire
// names: camel case for command arguments, the manifest's own for records.
// A subsystem's plain record gets its table from a WireLayout specialisation
// instead, so that only the command layer knows its keys.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

template <class T, class M>
struct Member {
  const char* key;
  M T::*field;
  bool absent_when_empty = false;  // answers leave out an empty optional rather than send null
};

template <class T, class M>
constexpr Member<T, M> member(const char* key, M T::*field) {
  return {key, field};
}

// A member added to a record the page already knows: where it has no value
// the record reads exactly as before.
template <class T, class M>
constexpr Member<T, M> added_member(const char* key, M T::*field) {
  return {key, field, true};
}

// An argument whose null asks to remove what is kept, while leaving it out
// keeps it.
template <class T>
struct Removable {
  using value_type = T;
  bool given = false;
  std::optional<T> value;  // empty when given as null
};

// For commands that take no arguments.
struct NoArgs {
  static constexpr auto members = std::tuple{};
};

// Specialised with `static constexpr auto members` (and optionally
// `accepts_array_form`) for a record declared without its keys.
template <class T>
struct WireLayout {};

template <class T>
concept Record = requires { T::members; } || requires { WireLayout<T>::members; };

template <Record T>
constexpr const auto& members_of() {
  if constexpr (requires { T::members; }) {
    return T::members;
  } else {
    return WireLayout<T>::members;
  }
}

template <class T>
concept ArrayFormRecord = Record<T> && (
                                           requires { requires T::accepts_array_form; } ||
                                           requires { requires WireLayout<T>::accepts_array_form; });

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_removable : std::false_type {};
template <class T>
struct is_removable<Removable<T>> : std::true_type {};

// Each decode_value returns an empty text on success, else why the value
// was refused ("expected a string", "[3].size: expected ...").
inline std::string json_kind(const Json& j) {
  if (j.is_number_float()) return "a fractional number";
  if (j.is_number_integer() && !j.is_number_unsigned()) return "a negative integer";
  return std::string("a ") + j.type_name();
}

inline std::string decode_value(const Json& j, std::string& out) {
  if (!j.is_string()) return "expected a string, found " + json_kind(j);
  out = j.get_ref<const std::string&>();
  return {};
}

inline std::string decode_value(const Json& j, bool& out) {
  if (!j.is_boolean()) return "expected a boolean, found " + json_kind(j);
  out = j.get<bool>();
  return {};
}

inline std::string decode_value(const Json& j, std::uint64_t& out) {
  // Only a JSON integer from 0 to 2^64 - 1. The parser keeps fractions,
  // exponents and values past 2^64 - 1 as floating point.
  const bool whole = j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
  if (!whole) return "expected an integer from 0 to 18446744073709551615, found " + json_kind(j);
  out = j.get<std::uint64_t>();
  return {};
}

template <Record T>
std::string decode_value(const Json& j, T& out);

template <class T>
std::string decode_value(const Json& j, std::vector<T>& out) {
  if (!j.is_array()) return "expected an array, found " + json_kind(j);
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    if (auto why = decode_value(j[i], item); !why.empty()) {
      return "[" + std::to_string(i) + "]" + (why.front() == '.' || why.front() == '[' ? "" : ": ") + why;
    }
    out.push_back(std::move(item));
  }
  return {};
}

// The one rule for a member, whichever reader found it: found is null when
// the object lacks the key; decode reads a value of the reader's kind.
template <class T, class M, class Value, class Decode>
std::string decode_found_member(T& out, const Member<T, M>& m, bool nested, const Value* found, bool found_null,
                                Decode&& decode) {
  const auto prefix = nested ? std::string(".") + m.key + ": " : std::string();
  const bool given = found != nullptr && !found_null;
  if constexpr (is_removable<M>::value) {
    M& out_member = out.*(m.field);
    out_member = M{};
    out_member.given = found != nullptr;
    if (!given) return {};
    typename M::value_type value{};
    if (auto why = decode(*found, value); !why.empty()) return prefix + why;
    out_member.value = std::move(value);
    return {};
  } else if constexpr (is_optional<M>::value) {
    if (!given) {
      out.*(m.field) = std::nullopt;
      return {};
    }
    typename M::value_type value{};
    if (auto why = decode(*found, value); !why.empty()) return prefix + why;
    out.*(m.field) = std::move(value);
    return {};
  } else {
    if (!given) return prefix + (found == nullptr ? "missing" : "null");
    if (auto why = decode(*found, out.*(m.field)); !why.empty()) return prefix + why;
    return {};
  }
}

template <class T, class M>
std::string decode_member(const Json& object, T& out, const Member<T, M>& m, bool nested) {
  const auto it = object.find(m.key);
  const Json* found = it == object.end() ? nullptr : &*it;
  return decode_found_member(out, m, nested, found, found != nullptr && found->is_null(),
                             [](const Json& value, auto& into) { return decode_value(value, into); });
}

// Walks a record's member table and stops at the first member it refuses,
// calling visit(key, why) for it.
template <class T, class Visit>
void decode_members(const Json& object, T& out, bool nested, Visit&& visit) {
  std::apply(
      [&](const auto&... m) {
        [[maybe_unused]] auto step = [&](const auto& one) {
          auto why = decode_member(object, out, one, nested);
          if (why.empty()) return true;
          visit(one.key, why);
          return false;
        };
        [[maybe_unused]] const bool all_decoded = (true && ... && step(m));
      },
      members_of<T>());
}

template <Record T>
std::string decode_value(const Json& j, T& out) {
  std::string why;
  if constexpr (ArrayFormRecord<T>) {
    if (j.is_array()) {
      constexpr auto count = std::tuple_size_v<std::remove_cvref_t<decltype(members_of<T>())>>;
      if (j.size() != count) return "expected an array of " + std::to_string(count) + " values";
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto step = [&](const auto& one, const Json& value) {
          auto item_why = decode_value(value, out.*(one.field));
          if (item_why.empty()) return true;
          why = std::string(".") + one.key + ": " + item_why;
          return false;
        };
        (... && step(std::get<I>(members_of<T>()), j[I]));
      }(std::make_index_sequence<count>{});
      return why;
    }
  }
  if (!j.is_object()) return "expected an object, found " + json_kind(j);
  decode_members(j, out, true, [&](const char*, const std::string& text) { why = text; });
  return why;
}

}  // namespace detail

// Decodes a command's argument object into Args. The refusal text names the
// command and the offending key. Members no argument names are ignored.
template <Record Args>
Result<Args> decode_args(std::string_view command, const Json& args) {
  Args out{};
  if (!args.is_object() && !args.is_null()) {
    return failure("invalid args for command `" + std::string(command) + "`: expected an object");
  }
  static const Json empty = Json::object();
  std::string refusal;
  detail::decode_members(args.is_null() ? empty : args, out, false, [&](const char* key, const std::string& why) {
    refusal = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
  });
  if (!refusal.empty()) return failure(std::move(refusal));
  return out;
}

}  // namespace launcher
