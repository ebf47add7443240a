#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher::zip {

// What extraction does with an entry, from its name alone.
struct EntryPlan {
  std::vector<std::string> components;  // below the target; none: the entry is skipped
  bool directory = false;               // the name ends in "/" or "\"

  // Only a file entry with a name of its own has content to write.
  bool has_content() const { return !components.empty() && !directory; }
};

EntryPlan plan_entry(std::string_view raw_name);

}  // namespace launcher::zip
