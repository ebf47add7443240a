#include "launcher/game/addon_install.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "launcher/app/os_error.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/file_tree.h"
#include "launcher/platform/folder_walk.h"
#include "launcher/zip/extract_zip.h"

namespace launcher {

namespace {

namespace fs = std::filesystem;

std::unexpected<AddonInstallError> failed(std::string text) {
  return std::unexpected(AddonInstallError{.reason = AddonInstallFailure::failed, .text = std::move(text)});
}

// Removes parent/name, a folder with all it holds or a file; nothing there
// is no failure.
void remove_entry(const fs::path& parent, const std::string& name) {
  const auto removed = platform::remove_folder_tree(parent, name);
  if (!removed && removed.error() == ENOTDIR) (void)platform::remove_file(parent / name);
}

// The folder below the unpacked archive that holds the add-on; nothing when
// the archive holds neither its folder nor files of its own.
std::optional<fs::path> addon_content(const fs::path& unpacked, const std::string& folder) {
  const fs::path own = unpacked / folder;
  if (const auto info = platform::link_info(own); info && info->kind == platform::FileKind::folder) return own;
  bool loose_files = false;
  (void)platform::walk_folder(unpacked, [&](const platform::FolderEntry& entry) {
    loose_files = entry.kind == platform::FileKind::regular;
    return !loose_files;
  });
  if (loose_files) return unpacked;
  return std::nullopt;
}

}  // namespace

std::expected<void, AddonInstallError> install_addon(const fs::path& archive, const fs::path& addons,
                                                     const std::string& folder) {
  fs::path place = addons / folder;
  if (const auto entry = platform::link_info(place); entry && entry->kind == platform::FileKind::link) {
    std::error_code error;
    place = fs::canonical(place, error);
    if (error) return failed(system_error_text(error.value()));
  }
  const fs::path parent = place.parent_path();
  const std::string name = place.filename().string();
  const std::string new_name = "." + name + ".new";
  const std::string old_name = "." + name + ".old";

  // An update cut off between its two renames left the only copy aside.
  if (!platform::link_info(place) && platform::link_info(parent / old_name)) {
    (void)platform::rename_file(parent / old_name, place);
  }
  remove_entry(parent, new_name);
  remove_entry(parent, old_name);

  const fs::path unpacked = parent / new_name;
  if (auto written = zip::extract_zip(archive, unpacked); !written) {
    remove_entry(parent, new_name);
    return failed(std::move(written.error()));
  }
  const auto content = addon_content(unpacked, folder);
  if (!content) {
    remove_entry(parent, new_name);
    return std::unexpected(AddonInstallError{.reason = AddonInstallFailure::not_in_archive});
  }

  const bool replaces = platform::link_info(place).has_value();
  if (replaces) {
    if (auto moved = platform::rename_file(place, parent / old_name); !moved) {
      remove_entry(parent, new_name);
      return failed(moved.error().text());
    }
  }
  if (auto placed = platform::rename_file(*content, place); !placed) {
    if (replaces) (void)platform::rename_file(parent / old_name, place);
    remove_entry(parent, new_name);
    return failed(placed.error().text());
  }
  // The new version is in place: what is left over is only tidied away, and
  // the next update retries what fails here.
  if (replaces) remove_entry(parent, old_name);
  if (*content != unpacked) remove_entry(parent, new_name);
  return {};
}

}  // namespace launcher
