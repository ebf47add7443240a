#pragma once

// A game file is downloaded beside itself, to "<name>.part", and takes the
// old file's place only when whole (and verified), so a crash, a power cut
// or a pause never leaves half a file where a working one was. Beside the
// part of a file big enough to be worth continuing, "<name>.part.meta"
// remembers the URL and validator its bytes came under, so the next
// download of the same file continues them; a part whose note is missing or
// names another URL starts over.

#include <string>
#include <string_view>

#include "launcher/app/result.h"
#include "launcher/client/resumable_fetch.h"

namespace launcher {

struct PartFile {
  std::string target;  // the game file, a link at its name followed (player_links.h)
  std::string part;
  std::string note;
  bool noted = false;     // a note may stand beside the part
  bool replaces = false;  // a game file stood at the name when the download began
};

// A folder at the name, a dangling link or one to a folder fails with the
// system's error, before any request.
Result<PartFile> part_file_for(const std::string& destination);

// Where a download of url into this part may continue; removes a part that
// cannot be continued.
ResumePoint resumable_part(PartFile& file, std::string_view url);
// Bytes present for this file that the next download keeps (for the free-space sum):
// a noted part's, or with `rebuilt` (the file is rebuilt from its older copy,
// which checks each block of a part) any part's.
std::uint64_t part_bytes_present(const std::string& destination, bool rebuilt = false);

// Written before the first byte that a later download could continue. Not
// reported: a missing note only costs the bytes.
void remember_resume_point(PartFile& file, std::string_view url, const ResumePoint& at);

// Moves the whole part over the game file; an existing file is replaced
// only after the part's bytes are on the disk, and the note goes before the
// part does (one that cannot be removed fails the file).
Result<> put_in_place(const PartFile& file);

}  // namespace launcher
