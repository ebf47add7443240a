#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/app/json.h"

namespace launcher {

// What the process hosting the commands (the window, or the headless host)
// provides to them. Every function may be called from any thread.
struct Host {
  // Broadcasts an event to the page; events from one thread arrive in order.
  std::function<void(std::string_view event, Json payload)> emit;
  // Shows a folder picker with this title; done gets the chosen folder, or
  // nothing when the player cancelled. done may run on any thread.
  std::function<void(std::string title, std::function<void(std::optional<std::string>)> done)> pick_folder;
  // Opens a URL in the default browser (passed on as one argument, no shell);
  // done learns whether the opener succeeded, and may run on any thread.
  std::function<void(std::string url, std::function<void(bool opened)> done)> open_url;
  // Ends the process with this exit code.
  std::function<void(int code)> exit_process;
  // Puts text on the system clipboard.
  std::function<void(std::string text)> copy_text;
};

// Settings fixed for the life of the process.
struct Config {
  std::string site_origin;        // "https://emberfall.ru": web API paths and page links go after it
  std::string ca_file;            // tests only: a CA bundle to trust instead of the system store
  unsigned stall_timeout_ms = 0;  // tests only: a request with no byte for this long fails (0: 60 s)
  unsigned retry_unit_ms = 0;     // tests only: the first wait before a retry (0: 1 s); all retry times scale with it
  // Base64 of the raw Ed25519 key that signs launcher updates; empty (a
  // developer build) runs updates unsigned.
  std::string update_public_key;
  // The raw 32-byte Ed25519 keys a release manifest must be signed with (by
  // any one of them); none (a developer build) takes the manifest unsigned
  // and lets the page name the files, as before releases were signed.
  std::vector<std::string> release_keys;
  // The window's own libraries and their versions, for the diagnostics
  // report ("GTK 3.24.38, WebKitGTK 2.50.6"); empty without a window.
  std::string shell_libraries;
};

class Runtime;

struct Context {
  Runtime& runtime;
  const Host& host;
  const Config& config;
};

}  // namespace launcher
