#include "launcher/zip/opened_archive.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/system_info.h"
#include "launcher/zip/decoding_cost.h"
#include "launcher/zip/entry_plan.h"
#include "launcher/zip/parallel_extract.h"

namespace launcher::zip {

namespace {

// One entry after another on the calling thread.
Result<> write_entries_in_turn(ZipReader& reader, platform::OutputTree& tree) {
  for (std::size_t i = 0; i < reader.size(); ++i) {
    auto name = reader.open_entry(i);
    if (!name) return failure(name.error());
    const EntryPlan plan = plan_entry(*name);
    // A name such as "..", "C:" or "./" names the target itself: there is
    // nothing of its own to write, and the target must stay a folder.
    if (plan.components.empty()) continue;
    if (plan.directory) {
      tree.make_directories(plan.components);
      continue;
    }
    auto output = tree.create_file(plan.components);
    if (!output) return failure(output.error());
    auto copied = reader.read_entry([&output](std::string_view chunk) { return output->write(chunk); });
    if (!copied) return copied;
  }
  return {};
}

// What scratch files may hold without taking space the archive's own
// content needs (half of what is left beyond it, however entries overlap),
// and little enough of the memory that their bytes stay in the page cache
// rather than go to the disk and back.
std::uint64_t scratch_room(const ZipReader& reader, const platform::FreeSpace* space, std::uint64_t wanted) {
  wanted = std::min(wanted, platform::physical_memory_bytes() / 16);
  if (space == nullptr || wanted == 0) return 0;
  std::uint64_t content = 0;
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const std::uint64_t size = reader.declared_size(i);
    if (size > space->available - content) return 0;
    content += size;
  }
  return std::min(wanted, (space->available - content) / 2);
}

}  // namespace

Result<OpenedArchive> OpenedArchive::open(const std::filesystem::path& archive) {
  auto file = platform::InputFile::open(archive);
  if (!file) return failure(file.error());
  auto reader = ZipReader::open(std::move(*file));
  if (!reader) return failure(reader.error());
  return OpenedArchive(archive, std::move(*reader));
}

Result<std::uint64_t> OpenedArchive::unpacked_size() const { return reader_.unpacked_size(); }

const platform::FreeSpace* OpenedArchive::space_of(const std::filesystem::path& target) {
  if (!space_measured_) {
    space_measured_ = true;
    if (auto space = platform::free_space(target)) space_ = *space;
  }
  return space_ ? &*space_ : nullptr;
}

std::optional<NoRoom> OpenedArchive::no_room_in(const std::filesystem::path& target) {
  const auto needed = unpacked_size();
  if (!needed || *needed == 0) return std::nullopt;
  const platform::FreeSpace* space = space_of(target);
  if (space == nullptr || *needed <= space->available) return std::nullopt;
  return NoRoom{.needed = *needed, .available = space->available};
}

Result<> OpenedArchive::extract(const std::filesystem::path& target, const ExtractOptions& options) {
  {
    platform::OutputTree tree(target);
    std::size_t threads = options.threads;
    if (threads == 0) {
      threads = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
      if (!decoding_pays_on_threads(reader_, threads)) threads = 1;
    }
    Result<> written;
    if (threads > 1 && reader_.size() > 0) {
      const ParallelLimits limits{.threads = threads,
                                  .queue_bytes = options.queue_bytes,
                                  .scratch_bytes = scratch_room(reader_, space_of(target), options.scratch_bytes)};
      written = write_entries_in_parallel(reader_, tree, limits, options.peaks);
    } else {
      if (options.peaks != nullptr) *options.peaks = {};
      written = write_entries_in_turn(reader_, tree);
    }
    if (!written) return written;
  }
  // The archive's file is still open here; removing its name is enough.
  (void)platform::remove_file(path_);
  return {};
}

}  // namespace launcher::zip
