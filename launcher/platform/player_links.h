#pragma once

// Symbolic links below a folder the launcher reads or writes (the game
// folder, its add-on folder, an archive's target) are the player's own:
// players move big folders such as Data or an add-on to another disk this
// way. Every reader and writer of those folders keeps to one rule:
//
// - A link to a folder is followed, wherever it leads.
// - A link to a file is followed: the file it leads to is read, or
//   truncated and rewritten, and the link stays a link.
// - A link that dangles is never written through: nothing is created at
//   its target (a disk that is not mounted must not fill its mount point),
//   and the write fails with the system's error. A link to a file where a
//   folder is wanted fails the same way.
// - The launcher never creates a link; an archive's link entries become
//   plain files.
// - Names from outside (archive entries, manifest paths, add-on folder
//   names) are reduced to plain components before use (relative_path.h),
//   so no "..", root or drive prefix leads out of the folder; only the
//   player's links do.
//
// Every file is opened through File (file.h), which creates files as
// open_file_for_writing does; extraction reaches its folders through
// OutputTree (archive_files.h); verification and check_addons read through
// links.

namespace launcher::platform {

// Opens name in the folder for writing, creating it or truncating it, under
// the rule above; -1 with errno set when it cannot be opened.
int open_file_for_writing(int folder_fd, const char* name);

}  // namespace launcher::platform
