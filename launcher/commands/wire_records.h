/*
 * Maps JSON key strings to the fields of plain structs by specialising WireLayout for each, so
 * those structs need no `members` tuple of their own. The key is written out beside the member
 * pointer, never derived from it: renaming a C++ field leaves the wire text alone, while editing
 * the string changes what the other side must send or read. A specialisation has to be visible
 * before code that would otherwise instantiate the primary template.
 */
#pragma once

// The wire keys of the records the subsystems declare plainly: the
// manifest's own keys for client files, the page's for add-ons and settings.

#include <tuple>

#include "launcher/app/arg_decoder.h"
#include "launcher/client/client_files.h"
#include "launcher/game/addon_check.h"
#include "launcher/state/settings_store.h"

namespace launcher {

template <>
struct WireLayout<BlockMapRef> {
  static constexpr auto members = std::tuple{
      member("url", &BlockMapRef::url),
      member("size", &BlockMapRef::size),
      member("sha256", &BlockMapRef::sha256),
  };
};

template <>
struct WireLayout<ClientFileInfo> {
  static constexpr auto members = std::tuple{
      member("path", &ClientFileInfo::path),
      member("sha256", &ClientFileInfo::sha256),
      member("size", &ClientFileInfo::size),
      added_member("blocks", &ClientFileInfo::blocks),
  };
};

// The checksum goes through added_member here but through member in ClientFileInfo: the choice is
// made per record, not per key.
template <>
struct WireLayout<FileToDownload> {
  static constexpr auto members = std::tuple{
      member("path", &FileToDownload::path),           member("url", &FileToDownload::url),
      member("size", &FileToDownload::size),           added_member("sha256", &FileToDownload::sha256),
      added_member("blocks", &FileToDownload::blocks),
  };
};

// The page may also send an add-on as the array [name, version, folder, url].
template <>
struct WireLayout<AddonInfo> {
  static constexpr bool accepts_array_form = true;
  // These entries stand in the same order as the array form above; keep the two in step.
  static constexpr auto members = std::tuple{
      member("name", &AddonInfo::name),
      member("version", &AddonInfo::version),
      member("folder", &AddonInfo::folder),
      member("url", &AddonInfo::url),
  };
};

template <>
struct WireLayout<AddonStatus> {
  static constexpr auto members = std::tuple{
      member("name", &AddonStatus::name),
      member("folder", &AddonStatus::folder),
      member("local_version", &AddonStatus::local_version),
      member("remote_version", &AddonStatus::remote_version),
      member("needs_update", &AddonStatus::needs_update),
      member("url", &AddonStatus::url),
  };
};

template <>
struct WireLayout<PendingArchive> {
  static constexpr auto members = std::tuple{
      member("url", &PendingArchive::url),
      member("dest_dir", &PendingArchive::dest_dir),
      member("size", &PendingArchive::size),
      member("sha256", &PendingArchive::sha256),
      member("downloaded", &PendingArchive::downloaded),
  };
};

// The keys equal the field names today, but a renamed field must keep its old string for settings
// already written to stay readable under the same key.
template <>
struct WireLayout<Settings> {
  static constexpr auto members = std::tuple{
      member("game_path", &Settings::game_path),
      member("auto_update_addons", &Settings::auto_update_addons),
      member("skip_browser_confirm", &Settings::skip_browser_confirm),
      member("download_speed_limit", &Settings::download_speed_limit),
      added_member("pending_archive", &Settings::pending_archive),
  };
};

}  // namespace launcher
