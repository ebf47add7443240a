/*
 * Adds up the bytes wanted on each file system and compares the sums with the space free there.
 * The overload for one destination wraps it in a span of one and calls the other, so both follow
 * the same rules.
 */
#include "launcher/commands/free_space_check.h"

#include <algorithm>
#include <vector>

#include "launcher/commands/player_texts.h"
#include "launcher/commands/size_label.h"
#include "launcher/platform/free_space.h"

namespace launcher {

namespace {

// space is measured at the first destination found on this file system; later ones only add to
// bytes.
struct FileSystemNeed {
  platform::FreeSpace space;
  std::uint64_t bytes = 0;
};

}  // namespace

std::string no_room_text(std::uint64_t needed, std::uint64_t available) {
  return texts::kNotEnoughSpace + size_label(needed) + texts::kSpaceAvailable + size_label(available);
}

std::optional<std::string> space_shortage(const std::filesystem::path& destination, std::uint64_t needed) {
  const SpaceNeed need{.destination = destination, .bytes = needed};
  return space_shortage(std::span(&need, 1));
}

std::optional<std::string> space_shortage(std::span<const SpaceNeed> needs) {
  std::vector<FileSystemNeed> file_systems;
  for (const SpaceNeed& need : needs) {
    if (need.bytes == 0) continue;
    const auto space = platform::free_space(need.destination);
    // An unmeasured destination is left out, but the others are still checked.
    if (!space) continue;
    auto same = std::ranges::find(file_systems, space->file_system,
                                  [](const FileSystemNeed& f) { return f.space.file_system; });
    // Inserting may move the vector's elements, so the iterator it returns has to replace same
    // before the next line uses it.
    if (same == file_systems.end()) same = file_systems.insert(same, {.space = *space});
    // Needs of 6 GB and 5 GB on one disk with 10 GB free would each pass alone; together they make
    // 11 and are refused.
    same->bytes += need.bytes;
  }
  for (const FileSystemNeed& f : file_systems) {
    // A need that exactly equals the free space passes. The first file system that falls short
    // gives the text.
    if (f.bytes > f.space.available) return no_room_text(f.bytes, f.space.available);
  }
  return std::nullopt;
}

}  // namespace launcher
