/*
 * Strips secrets from URLs, alone or inside free text. text_without_url_secrets looks for "://",
 * walks back to where the scheme begins, decides where the URL ends and passes that stretch to
 * url_without_secrets, copying the text between unchanged.
 */
#include "launcher/app/url_redaction.h"

#include <cctype>

namespace launcher {

namespace {

constexpr std::string_view kSchemeEnd = "://";

// The cast matters because isalnum is undefined for negative char values, which bytes outside
// ASCII can be.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Where the scheme that ends at `scheme_end` begins (a letter, then letters,
// digits, "+", "-", "."), or scheme_end when no scheme ends there.
std::size_t scheme_start(std::string_view text, std::size_t scheme_end) {
  std::size_t start = scheme_end;
  while (start > 0 && is_scheme_char(text[start - 1])) --start;
  while (start < scheme_end && std::isalpha(static_cast<unsigned char>(text[start])) == 0) ++start;
  return start;
}

}  // namespace

std::string url_without_secrets(std::string_view url) {
  const auto scheme_end = url.find(kSchemeEnd);
  if (scheme_end == std::string_view::npos) return std::string(url.substr(0, url.find_first_of("?#")));
  std::string_view rest = url.substr(scheme_end + kSchemeEnd.size());
  // The authority is cut off first, so an "@" in the path or query is not taken for the end of
  // user information.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The user information ends at the last "@": a password may hold one.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // substr(npos) would throw, so a URL that ends with its host gets an empty path.
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  path = path.substr(0, path.find_first_of("?#"));

  std::string kept(url.substr(0, scheme_end + kSchemeEnd.size()));
  kept += authority;
  kept += path;
  return kept;
}

std::string text_without_url_secrets(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in out
  std::size_t search = 0;
  while (true) {
    const auto scheme_end = text.find(kSchemeEnd, search);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t start = scheme_start(text, scheme_end);
    // No scheme here: only the search moves on, and the skipped text is copied later because
    // copied stays put.
    if (start == scheme_end) {
      search = scheme_end + kSchemeEnd.size();
      continue;
    }
    std::size_t end = text.size();
    if (start > 0 && text[start - 1] == '(') {
      const auto close = text.rfind(')');
      if (close != std::string_view::npos && close > scheme_end) end = close;
    }
    out += text.substr(copied, start - copied);
    out += url_without_secrets(text.substr(start, end - start));
    copied = end;
    search = end;
  }
  out += text.substr(copied);
  return out;
}

}  // namespace launcher
