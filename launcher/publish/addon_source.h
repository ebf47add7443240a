#pragma once

// An add-on folder to publish: its record's name and version come from its
// table-of-contents file, as the launcher reads them from an installed copy.

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/app/result.h"
#include "launcher/publish/client_tree.h"

namespace launcher::publish {

struct AddonSource {
  std::string name;                  // the "## Title:" of <folder>.toc, or the folder's name
  std::string version;               // what check_addons will find once it is installed
  std::string folder;                // the folder's own name, under which it unpacks
  std::vector<PublishedFile> files;  // paths under the folder
};

Result<AddonSource> read_addon(const std::filesystem::path& given);

}  // namespace launcher::publish
