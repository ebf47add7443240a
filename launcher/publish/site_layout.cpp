/*
 * Maps published URLs to paths in a static site's folder, and names to URL text. check_base_url
 * and site_path both pass their input through webapi::request_url first and hand the result to
 * libcurl, so a URL is judged in the form request_url gives it. site_path then takes the decoded
 * path, splits it into components and joins them into a relative path for the caller to put under
 * its root. url_segment works the other way, encoding one name for use in a URL.
 */
#include "launcher/publish/site_layout.h"

#include <curl/curl.h>

#include <memory>

#include "launcher/platform/relative_path.h"
#include "launcher/webapi/request_url.h"

namespace launcher::publish {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;
using CurlText = std::unique_ptr<char, CurlTextFree>;

// Null stands both for a handle that could not be made and for a URL libcurl refuses, so callers
// need a single test.
UrlHandle parsed(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

// curl_url_get reports an absent part as an error, so null also means "not there"; check_base_url
// relies on that.
CurlText part_of(CURLU* handle, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

}  // namespace

Result<> check_base_url(std::string_view url, std::string_view what) {
  const auto sent = webapi::request_url(url);
  if (!sent) return failure(std::string(what) + " \"" + std::string(url) + "\" is not an absolute http or https URL");
  const UrlHandle handle = parsed(*sent);
  if (!handle || part_of(handle.get(), CURLUPART_QUERY, 0) || part_of(handle.get(), CURLUPART_FRAGMENT, 0)) {
    return failure(std::string(what) + " must not have a query or a fragment");
  }
  if (!url.ends_with('/')) return failure(std::string(what) + " must end with \"/\": file names are appended to it");
  return {};
}

Result<std::filesystem::path> site_path(std::string_view url) {
  const auto sent = webapi::request_url(url);
  if (!sent) return failure("\"" + std::string(url) + "\" is not an absolute http or https URL");
  const UrlHandle handle = parsed(*sent);
  // Decoding turns "/my%20file" into "/my file", the name on disk.
  const CurlText path = handle ? part_of(handle.get(), CURLUPART_PATH, CURLU_URLDECODE) : nullptr;
  if (!path) return failure("\"" + std::string(url) + "\" has no path a static server could serve");
  // The URL's path is absolute; under the root it is relative.
  std::string_view relative(path.get());
  while (relative.starts_with('/')) relative.remove_prefix(1);
  const auto components = platform::relative_components(
      relative, {.unsafe = platform::RelativePathRule::Unsafe::refuse, .single_name = false});
  if (!components || components->empty()) {
    return failure("\"" + std::string(url) + "\" does not name a file under the site's root");
  }
  std::filesystem::path out;
  for (const std::string& component : *components) out /= component;
  return out;
}

std::string url_segment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte is unsigned so that the shift below gives an index from 0 to 15 even above 0x7f: a
  // space (0x20) becomes "%20", the byte 0xC3 "%C3".
  for (const unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

}  // namespace launcher::publish
