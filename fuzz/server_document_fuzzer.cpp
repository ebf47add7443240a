// Reads each input as a web API document the way get_manifest does: the text
// checked and passed on to the page. The reading must agree with the JSON
// library's own parser, which it replaces for speed (the same value, or a
// refusal where that parser refuses or the nesting is too deep), and the text
// passed on must read back to that same value.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/webapi/server_document.h"

namespace {

using launcher::Json;

// The nesting get_manifest refuses, counted as the library's parser counts it.
constexpr int kMaxDepth = 128;

[[noreturn]] void disagree(const std::string& why) {
  std::fprintf(stderr, "server document: %s\n", why.c_str());
  std::abort();
}

// The JSON library's reading, or a discarded value.
Json library_reading(std::string_view text) {
  bool too_deep = false;
  const auto note_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth >= kMaxDepth) too_deep = true;
    return true;
  };
  Json value = Json::parse(text, note_depth, false);
  return too_deep ? Json(Json::value_t::discarded) : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = launcher::webapi::parse_server_document(text);
  const Json expected = library_reading(text);

  if (document.has_value() == expected.is_discarded()) {
    disagree(document ? "accepted what the JSON library refuses" : "refused (" + document.error() + ")");
  }
  if (document && *document != expected) disagree("read to a different value than the JSON library's");

  const auto passed_on = launcher::webapi::server_document_text(std::string(text));
  if (passed_on.has_value() != document.has_value()) {
    disagree(passed_on ? "text passed on for a refused document" : "no text for an accepted document");
  }
  // The page's JSON.parse reads neither a byte-order mark nor a NUL, and the
  // headless host sends one answer a line.
  if (passed_on && (passed_on->starts_with("\xEF\xBB\xBF") ||
                    passed_on->find_first_of(std::string_view("\0\n", 2)) != std::string::npos)) {
    disagree("the text passed on is not strict JSON on one line:\n" + *passed_on);
  }
  if (passed_on && library_reading(*passed_on) != *document) {
    disagree("the text passed on reads to a different value:\n" + *passed_on);
  }
  return 0;
}
