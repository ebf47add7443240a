#include "launcher/client/part_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "launcher/platform/file.h"
#include "launcher/platform/file_info.h"

namespace launcher {

namespace {

constexpr std::size_t kNoteLimit = std::size_t{16} << 10;

std::string read_note(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenFor::reading);
  if (!file) return {};
  std::string text(kNoteLimit, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    auto got = file->read_some(std::span(text.data() + filled, text.size() - filled));
    if (!got || *got == 0) break;
    filled += *got;
  }
  text.resize(filled);
  return text;
}

}  // namespace

Result<PartFile> part_file_for(const std::string& destination) {
  std::string target = destination;
  const auto entry = platform::link_info(destination);
  // A folder at the name would fail only the rename, after the whole body.
  if (entry && entry->kind == platform::FileKind::folder) return failure(platform::OsError{EISDIR}.text());
  if (entry && entry->kind == platform::FileKind::link) {
    // The player's link: the file it leads to is the one replaced.
    const auto leads_to = platform::file_info(destination);
    if (!leads_to) return failure(leads_to.error().text());
    if (leads_to->kind == platform::FileKind::folder) return failure(platform::OsError{EISDIR}.text());
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(destination, ec);
    if (ec) return failure(platform::OsError{ec.value()}.text());
    target = resolved.string();
  }
  PartFile file{
      .target = target, .part = target + ".part", .note = target + ".part.meta", .replaces = entry.has_value()};
  return file;
}

ResumePoint resumable_part(PartFile& file, std::string_view url) {
  // A note left without its part (a kill before the part's first byte) is
  // overwritten or removed by the next download that needs it.
  const auto part = platform::file_info(file.part);
  if (!part) return {};
  const std::string note = read_note(file.note);
  const auto line_end = note.find('\n');
  if (part->kind == platform::FileKind::regular && line_end != std::string::npos &&
      std::string_view(note).substr(0, line_end) == url && note.ends_with('\n') && note.size() > line_end + 2) {
    file.noted = true;
    return ResumePoint{.offset = part->size, .validator = note.substr(line_end + 1, note.size() - line_end - 2)};
  }
  (void)platform::remove_file(file.part);
  (void)platform::remove_file(file.note);
  return {};
}

std::uint64_t part_bytes_present(const std::string& destination, bool rebuilt) {
  const auto part = part_file_for(destination);
  if (!part) return 0;
  const auto info = platform::file_info(part->part);
  if (!info || info->kind != platform::FileKind::regular) return 0;
  // A rebuild's part has its full size from the start, with holes where
  // the blocks still to fetch go: only what it takes on the disk is there.
  if (rebuilt) return std::min(info->size, info->allocated);
  return platform::exists(part->note) ? info->size : 0;
}

void remember_resume_point(PartFile& file, std::string_view url, const ResumePoint& at) {
  file.noted = true;
  auto note = platform::File::open(file.note, platform::OpenFor::replacing);
  if (!note) return;
  std::string text;
  text.reserve(url.size() + at.validator.size() + 2);
  text.append(url).append("\n").append(at.validator).append("\n");
  (void)note->write_all(text);
}

Result<> put_in_place(const PartFile& file) {
  if (file.replaces) {
    // Renamed over a working file, the part must be on the disk first, or
    // a power cut could leave neither.
    auto part = platform::File::open(file.part, platform::OpenFor::appending);
    if (!part) return failure(part.error().text());
    if (auto synced = part->sync(); !synced) return failure(synced.error().text());
  }
  // The note goes first: a kill between the two steps then leaves a whole
  // part that the next download fetches again, never a note beside a whole
  // file that no download comes back to remove.
  if (file.noted) {
    if (auto removed = platform::remove_file(file.note); !removed && removed.error().code != ENOENT) {
      return failure(removed.error().text());
    }
  }
  if (auto moved = platform::rename_file(file.part, file.target); !moved) return failure(moved.error().text());
  return {};
}

}  // namespace launcher
