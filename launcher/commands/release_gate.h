#pragma once

// The gates between the page's arguments and the work, in a build with
// release keys: a path, URL, size or digest is taken only when the release
// get_manifest verified last lists it, and the signed digest is what the
// file is checked against. Without keys every gate lets the arguments
// through unchanged, as before releases were signed. docs/releases.md.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app/host.h"
#include "launcher/app/result.h"
#include "launcher/client/client_files.h"
#include "launcher/release/release_policy.h"
#include "launcher/state/accepted_release.h"

namespace launcher {

struct ArchiveDownloadArgs;

// The release the gates go by, from get_manifest's last verified fetch;
// nullptr until one arrives.
void hold_release(std::shared_ptr<const VerifiedRelease> release);
std::shared_ptr<const VerifiedRelease> held_release();

// check_client_updates: the base URL and every file as signed (a block map
// the page names included).
Result<> gate_client_check(const Context& ctx, const std::vector<ClientFileInfo>& files, const std::string& base_url);

// download_client_files: every file listed, at the base URL followed by
// its path, of its signed size, and any block map the page names the signed
// one; each then carries its signed digest and block map (or none).
Result<> gate_client_download(const Context& ctx, std::vector<FileToDownload>& files);

// start_download and resume_download: the signed client.archive only; the
// arguments then carry its signed size and digest.
Result<> gate_archive_download(const Context& ctx, ArchiveDownloadArgs& args);

// extract_archive: only an archive whose digest is the signed one. The one
// a download just verified (note_verified_archive) is not hashed again
// while its length and time are unchanged. Blocking: it may hash the file.
Result<> gate_archive_extract(const Context& ctx, const std::string& archive_path);
void note_verified_archive(const std::string& path);

// update_addon: the add-on's folder listed with this URL; the value is the
// digest its archive must have (nothing without keys).
Result<std::optional<std::string>> gate_addon_update(const Context& ctx, const std::string& url,
                                                     const std::string& folder);

// download_launcher_update: the signed installer URL of a launcher later
// than this one; the value is the digest the installer must have (nothing
// without keys).
Result<std::optional<std::string>> gate_launcher_update(const Context& ctx, const std::string& url);

// launch_game: Emberfall.exe has the digest of the release verified last,
// or, while none was verified in this run, of the release accepted before
// (accepted_release.h). The hash cache spares the hashing.
Result<> gate_game_launch(const Context& ctx, const std::string& game_folder);

}  // namespace launcher
