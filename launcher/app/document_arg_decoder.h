#pragma once

// The typed decoder of arg_decoder.h, reading from simdjson's parsed
// document instead of a Json value: a command's arguments (a manifest's
// hundred thousand files, say) are decoded where the parser left them, with
// no Json tree built first. It walks the same member tables and must accept,
// refuse and word its refusals exactly as the Json reading does; the
// decoding tests and the call fuzzer compare the two.

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "launcher/app/arg_decoder.h"
#include "launcher/app/json.h"
#include "launcher/app/result.h"

namespace launcher {

// A command's arguments as whichever reader took the message left them.
using ArgsView = std::variant<std::reference_wrapper<const Json>, simdjson::dom::element>;

namespace detail {

using simdjson::dom::element;
using simdjson::dom::element_type;

// As json_kind names the Json value the converter makes of the element.
inline std::string document_kind(element e) {
  switch (e.type()) {
    case element_type::OBJECT:
      return "a object";
    case element_type::ARRAY:
      return "a array";
    case element_type::STRING:
      return "a string";
    case element_type::INT64:
      return e.get_int64().value_unsafe() < 0 ? "a negative integer" : "a number";
    case element_type::UINT64:
      return "a number";
    case element_type::DOUBLE:
      return "a fractional number";
    case element_type::BOOL:
      return "a boolean";
    case element_type::NULL_VALUE:
      break;
  }
  return "a null";
}

inline std::string decode_value(element e, std::string& out) {
  std::string_view text;
  if (e.get(text) != simdjson::SUCCESS) return "expected a string, found " + document_kind(e);
  out.assign(text);
  return {};
}

inline std::string decode_value(element e, bool& out) {
  if (e.get(out) != simdjson::SUCCESS) return "expected a boolean, found " + document_kind(e);
  return {};
}

inline std::string decode_value(element e, std::uint64_t& out) {
  const auto type = e.type();
  if (type == element_type::UINT64) {
    out = e.get_uint64().value_unsafe();
    return {};
  }
  if (type == element_type::INT64 && e.get_int64().value_unsafe() >= 0) {
    out = static_cast<std::uint64_t>(e.get_int64().value_unsafe());
    return {};
  }
  return "expected an integer from 0 to 18446744073709551615, found " + document_kind(e);
}

template <Record T>
std::string decode_value(element e, T& out);

template <class T>
std::string decode_value(element e, std::vector<T>& out) {
  simdjson::dom::array array;
  if (e.get(array) != simdjson::SUCCESS) return "expected an array, found " + document_kind(e);
  out.clear();
  out.reserve(array.size());
  std::size_t i = 0;
  for (element item_value : array) {
    T item{};
    if (auto why = decode_value(item_value, item); !why.empty()) {
      return "[" + std::to_string(i) + "]" + (why.front() == '.' || why.front() == '[' ? "" : ": ") + why;
    }
    out.push_back(std::move(item));
    ++i;
  }
  return {};
}

// The member's value, or nothing when the object does not have it.
inline std::optional<element> find_member(simdjson::dom::object object, const char* key) {
  element found;
  if (object.at_key(key).get(found) != simdjson::SUCCESS) return std::nullopt;
  return found;
}

template <class T, class M>
std::string decode_member(simdjson::dom::object object, T& out, const Member<T, M>& m, bool nested) {
  const auto found = find_member(object, m.key);
  return decode_found_member(out, m, nested, found ? &*found : nullptr, found && found->is_null(),
                             [](element value, auto& into) { return decode_value(value, into); });
}

template <class T, class Visit>
void decode_members(simdjson::dom::object object, T& out, bool nested, Visit&& visit) {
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
std::string decode_value(element e, T& out) {
  std::string why;
  if constexpr (ArrayFormRecord<T>) {
    simdjson::dom::array array;
    if (e.get(array) == simdjson::SUCCESS) {
      constexpr auto count = std::tuple_size_v<std::remove_cvref_t<decltype(members_of<T>())>>;
      if (array.size() != count) return "expected an array of " + std::to_string(count) + " values";
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto item = array.begin();
        auto step = [&](const auto& one) {
          auto item_why = decode_value(*item, out.*(one.field));
          ++item;
          if (item_why.empty()) return true;
          why = std::string(".") + one.key + ": " + item_why;
          return false;
        };
        (... && step(std::get<I>(members_of<T>())));
      }(std::make_index_sequence<count>{});
      return why;
    }
  }
  simdjson::dom::object object;
  if (e.get(object) != simdjson::SUCCESS) return "expected an object, found " + document_kind(e);
  decode_members(object, out, true, [&](const char*, const std::string& text) { why = text; });
  return why;
}

}  // namespace detail

// decode_args over the parser's document: the same answers and refusals.
template <Record Args>
Result<Args> decode_args(std::string_view command, simdjson::dom::element args) {
  Args out{};
  simdjson::dom::object object;
  if (args.get(object) != simdjson::SUCCESS) {
    if (!args.is_null()) {
      return failure("invalid args for command `" + std::string(command) + "`: expected an object");
    }
    // Null reads as no arguments: decode from the Json reading's empty object.
    return decode_args<Args>(command, Json::object());
  }
  std::string refusal;
  detail::decode_members(object, out, false, [&](const char* key, const std::string& why) {
    refusal = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
  });
  if (!refusal.empty()) return failure(std::move(refusal));
  return out;
}

// Either reading, whichever the view holds.
template <Record Args>
Result<Args> decode_call_args(std::string_view command, const ArgsView& args) {
  if (const auto* json = std::get_if<std::reference_wrapper<const Json>>(&args)) {
    return decode_args<Args>(command, json->get());
  }
  return decode_args<Args>(command, std::get<simdjson::dom::element>(args));
}

}  // namespace launcher
