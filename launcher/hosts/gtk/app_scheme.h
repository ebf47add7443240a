#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace launcher::gtk {

// The page is served from memory under this origin, never from disk or the
// network.
inline constexpr const char* kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://launcher";
inline constexpr const char* kPageUri = "app://launcher/index.html";

// Where the embedded files live in the GResource bundle.
inline constexpr std::string_view kPageResourcePrefix = "/ru/emberfall/launcher/page";
inline constexpr const char* kBridgeScriptResource = "/ru/emberfall/launcher/shell/bridge.js";
inline constexpr const char* kIconResource = "/ru/emberfall/launcher/icons/emberfall.png";

// Registers the embedded files with GIO; call once before anything reads them.
void register_embedded_files();

void register_app_scheme(WebKitWebContext* context);

#ifdef EMBERFALL_TEST_AUTOMATION
// Test builds only: every path the scheme was asked for, in order (main
// thread), so a test can see what a load fetched and how often.
const std::vector<std::string>& requested_paths();
#endif

// True for addresses the window may navigate to: the app origin only.
bool is_app_uri(std::string_view uri);

// The content type the scheme answers for a served path, by its extension.
const char* content_type_for(std::string_view path);

}  // namespace launcher::gtk
