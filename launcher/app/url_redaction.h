#pragma once

// URLs as the log and the diagnostics report keep them. A signed link's
// token (its query), its fragment and a user name and password are the
// server's or the player's secrets; the scheme, host, port and path say
// enough about what failed. The texts the page shows the player keep their
// URLs whole: only what is written down goes through here.

#include <string>
#include <string_view>

namespace launcher {

// "https://user:pw@cdn.example:8443/Data/a.zip?token=x#part" becomes
// "https://cdn.example:8443/Data/a.zip", the rest kept as given (no
// decoding). Without "://" only the query and fragment go.
std::string url_without_secrets(std::string_view url);

// The same for every URL in a free text (an error text, a log line): each
// "scheme://" starts one. A URL the launcher did not build may hold blanks
// and brackets, so one runs to the end of the text, or, right after "(", to
// the text's last ")": cutting too much from a log line is better than
// leaving a token in it.
std::string text_without_url_secrets(std::string_view text);

}  // namespace launcher
