/*
 * Splits a text at ";" or "," and decodes each entry to a raw key, keeping the order. The first
 * bad entry fails the whole list.
 */
#include "launcher/release/release_keys.h"

#include "launcher/app/base64.h"
#include "launcher/app/ed25519.h"

namespace launcher {

namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

Result<std::vector<std::string>> parse_release_keys(std::string_view list) {
  std::vector<std::string> keys;
  // The loop would take a blank list for one empty entry and refuse it.
  if (trimmed(list).empty()) return keys;
  std::size_t position = 0;
  while (true) {
    const auto end = list.find_first_of(";,", position);
    const auto entry = trimmed(list.substr(position, end == std::string_view::npos ? end : end - position));
    auto key = decode_base64(entry);
    if (!key || key->size() != kEd25519PublicKeySize) {
      return failure("not the base64 of a 32-byte Ed25519 public key: \"" + std::string(entry) + "\"");
    }
    keys.push_back(std::move(*key));
    if (end == std::string_view::npos) break;
    // After a trailing separator this equals the list's size, which substr accepts; the empty
    // entry is then refused.
    position = end + 1;
  }
  return keys;
}

}  // namespace launcher
