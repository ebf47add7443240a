#pragma once

#include <string>

#include "launcher/publish/publish_options.h"

namespace launcher::publish {

struct VerifyReport {
  bool valid = false;
  std::string text;  // one line per finding, or the summary of a valid release
};

// Checks the release published in options.folder as a launcher built with
// options.public_keys would: the manifest's signature, its release record,
// and every file, archive, add-on and installer it lists.
VerifyReport verify_release(const VerifyOptions& options);

}  // namespace launcher::publish
