#pragma once

// get_manifest in a build with release keys: the manifest and its detached
// signature fetched, the signature checked over the manifest's exact bytes,
// the release read and held against the one accepted before, and only then
// the document passed on to the page.

#include <asio/awaitable.hpp>
#include <expected>
#include <string>

#include "launcher/app/host.h"

namespace launcher {

struct ManifestRefusal {
  enum class Kind {
    fetch,       // the manifest or its signature could not be fetched: `text` is the failure description
    signature,   // no signature, or none by a listed key over these bytes, twice in a row
    unreadable,  // signed, but not a release this launcher reads
    older,       // a lower release version than one accepted before
    expired,     // the release's expiry has passed
  };
  Kind kind;
  std::string text;  // the text for the player
};

// The manifest at url, verified and accepted: the release becomes the one
// the gates go by (release_gate.h), its version and game digest are stored
// (accepted_release.h), and the value is the document's text for the page.
// A manifest replaced between the two requests gets one more try.
asio::awaitable<std::expected<std::string, ManifestRefusal>> fetch_verified_manifest(std::string url, Context& ctx);

}  // namespace launcher
