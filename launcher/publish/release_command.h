#pragma once

#include <string>

#include "launcher/app/result.h"
#include "launcher/publish/publish_options.h"

namespace launcher::publish {

// Publishes a release into options.out and gives a one-line summary of it;
// on any failure nothing is left at options.out that was not there before.
Result<std::string> publish_release(const ReleaseOptions& options);

}  // namespace launcher::publish
