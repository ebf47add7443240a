/*
 * Decides from a URL's text alone whether it is absolute, has an allowed scheme and names a host;
 * nothing is decoded or resolved.
 */
#include "launcher/maintenance/url_checks.h"

#include <algorithm>
#include <string>

namespace launcher {

bool is_absolute_url(std::string_view url, std::initializer_list<std::string_view> schemes) {
  // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up are negative and would
  // count as control characters.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return false;
  }
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  if (std::ranges::find(schemes, std::string_view(scheme)) == schemes.end()) return false;

  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host_and_port.empty() && host_and_port.front() != ':';
}

}  // namespace launcher
