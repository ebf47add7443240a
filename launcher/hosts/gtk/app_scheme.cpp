/*
 * Answers the web view's requests for the page out of the GResource bundle built into the program.
 * serve checks the origin, turns the request path into a resource path, looks up the bytes and
 * passes them to finish, which attaches the headers and sends the response. Each refusal goes
 * through not_found and so carries the same headers as a served file. register_embedded_files and
 * register_app_scheme both have to run before the first page load.
 */
#include "launcher/hosts/gtk/app_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

extern "C" GResource* emberfall_get_resource(void);
extern "C" void emberfall_register_resource(void);

namespace launcher::gtk {

namespace {

// Only the page's own files: no inline script, no eval, nothing fetched from
// elsewhere. Images and fonts may also come as data: URLs.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The caller keeps its own reference to body and releases it afterwards. The stream and the
// response made here hold what they need, so both are unreferenced once the request is finished.
void finish(WebKitURISchemeRequest* request, GBytes* body, int status, const char* content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are set they replace the content type given above.
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // With sniffing off, the page depends on content_type_for being right: a style sheet or script
  // sent under another type is not applied.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  GBytes* empty = g_bytes_new_static("", 0);
  finish(request, empty, 404, "text/plain");
  g_bytes_unref(empty);
}

// The resource path for a request path, or nothing when the path tries to
// leave the page's folder or is not valid.
std::optional<std::string> resource_path(const char* escaped_path) {
  if (escaped_path == nullptr) return std::nullopt;
  // Unescaping comes before the segment check, so "%2e%2e" is seen there as "..". A malformed
  // escape gives null, as "%2F" does.
  char* raw = g_uri_unescape_string(escaped_path, "/");  // an escaped "/" is refused
  if (raw == nullptr) return std::nullopt;
  std::string path(raw);
  g_free(raw);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  // Walks the segments between slashes. For "/css//a.css" the first is [1, 4), then start and end
  // are both 5, an empty segment, so the path is refused. The "<=" lets a trailing slash reach
  // that test too: "/css/" ends with start equal to its size, 5.
  for (std::size_t start = 1; start <= path.size();) {
    // find returns npos for the last segment; min turns that into the end of the path.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment(path.data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(kPageResourcePrefix) + path;
}

#ifdef EMBERFALL_TEST_AUTOMATION
std::vector<std::string>& requested_path_log() {
  static std::vector<std::string> log;
  return log;
}
#endif

void serve(WebKitURISchemeRequest* request, gpointer) {
#ifdef EMBERFALL_TEST_AUTOMATION
  const char* requested = webkit_uri_scheme_request_get_path(request);
  // Logged ahead of the checks, so refused and unknown paths are recorded as well.
  requested_path_log().emplace_back(requested != nullptr ? requested : "");
#endif
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) return not_found(request);
  const auto path = resource_path(webkit_uri_scheme_request_get_path(request));
  if (!path) return not_found(request);
  // The lookup returns a new reference, dropped below after finish. A path with no embedded file
  // gives null and is answered with 404.
  GBytes* body = g_resource_lookup_data(emberfall_get_resource(), path->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (body == nullptr) return not_found(request);
  finish(request, body, 200, content_type_for(*path));
  g_bytes_unref(body);
}

}  // namespace

#ifdef EMBERFALL_TEST_AUTOMATION
const std::vector<std::string>& requested_paths() { return requested_path_log(); }
#endif

void register_embedded_files() { emberfall_register_resource(); }

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, nullptr, nullptr);
  // Marked secure so that WebKit does not handle the page as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kAppScheme);
}

bool is_app_uri(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

const char* content_type_for(std::string_view path) {
  // The order of entries does not matter, since the whole tail including its dot must match:
  // "a.woff2" ends in "woff2", not ".woff".
  static constexpr std::array<std::pair<std::string_view, const char*>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Strictly longer, so substr cannot start before the path and a path that is nothing but an
    // extension does not match.
    if (path.size() > extension.size()) {
      std::string tail(path.substr(path.size() - extension.size()));
      // ASCII lowering does not depend on the locale; "/LOGO.PNG" gives ".png" and so image/png.
      for (char& c : tail) c = static_cast<char>(g_ascii_tolower(c));
      if (tail == extension) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace launcher::gtk
