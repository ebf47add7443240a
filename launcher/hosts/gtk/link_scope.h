#pragma once

#include <string_view>

namespace launcher::gtk {

// Whether a link the page opens with target "_blank" goes to the default
// browser: mailto:, tel:, or an http(s) address, each followed by at least one
// word character and one more character.
bool opener_accepts(std::string_view url);

}  // namespace launcher::gtk
