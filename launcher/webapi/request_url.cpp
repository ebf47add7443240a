#include "launcher/webapi/request_url.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace launcher::webapi {

namespace {

// ASCII bytes that no part of a URL may hold. curl's URL parser refuses
// control bytes, sends the others as they are, and turns a blank into "+" in
// a query, so all of them are escaped here; bytes past ASCII are left to
// curl, which knows where the host ends.
bool forbidden_ascii(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escape_forbidden_ascii(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const unsigned char c : url) {
    if (forbidden_ascii(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

CurlText get_part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

}  // namespace

std::optional<std::string> request_url(std::string_view url) {
  const std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string escaped = escape_forbidden_ascii(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, escaped.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
  const CurlText scheme = get_part(handle.get(), CURLUPART_SCHEME);
  const CurlText host = get_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || *host == '\0') return std::nullopt;
  const std::string_view s(scheme.get());
  if (s != "http" && s != "https") return std::nullopt;
  const CurlText whole = get_part(handle.get(), CURLUPART_URL);
  if (!whole) return std::nullopt;
  return std::string(whole.get());
}

}  // namespace launcher::webapi
