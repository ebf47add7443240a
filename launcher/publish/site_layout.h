#pragma once

// Where a published URL's file lies in the output folder. The folder is the
// root of a static site: a URL's path, decoded, is the file's path under it,
// whatever the URL's host (a file meant for another host, a CDN say, lies in
// the same tree and is copied there). The manifest itself is at the path the
// launcher asks every site for.

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/app/result.h"

namespace launcher::publish {

inline constexpr std::string_view kManifestSitePath = "api/launcher/manifest";
inline constexpr std::string_view kSignatureSuffix = ".sig";

// A base URL files are appended to: absolute http(s), ending in "/", without
// a query or a fragment. what names it in the message.
Result<> check_base_url(std::string_view url, std::string_view what);

// The path under the site root of the file the launcher fetches for url,
// sent as the launcher sends it.
Result<std::filesystem::path> site_path(std::string_view url);

// name as one URL path segment: everything but letters, digits and "-._~"
// percent-encoded.
std::string url_segment(std::string_view name);

}  // namespace launcher::publish
