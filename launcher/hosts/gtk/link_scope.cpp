#include "launcher/hosts/gtk/link_scope.h"

#include <regex>
#include <string>

namespace launcher::gtk {

bool opener_accepts(std::string_view url) {
  // WebKit hands over parsed addresses: hosts in punycode, paths escaped, so
  // ASCII word characters are enough here.
  static const std::regex kScope(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(std::string(url), kScope);
}

}  // namespace launcher::gtk
