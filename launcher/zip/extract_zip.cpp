#include "launcher/zip/extract_zip.h"

#include <algorithm>
#include <thread>

#include "launcher/platform/archive_files.h"
#include "launcher/platform/file_info.h"
#include "launcher/platform/free_space.h"
#include "launcher/platform/relative_path.h"
#include "launcher/platform/system_info.h"
#include "launcher/zip/decoding_cost.h"
#include "launcher/zip/entry_plan.h"
#include "launcher/zip/parallel_extract.h"
#include "launcher/zip/zip_reader.h"

namespace launcher {

namespace {

bool is_directory_name(std::string_view raw) { return !raw.empty() && (raw.back() == '/' || raw.back() == '\\'); }

// One entry after another on the calling thread.
Result<> write_entries_in_turn(zip::ZipReader& reader, platform::OutputTree& tree) {
  for (std::size_t i = 0; i < reader.size(); ++i) {
    auto name = reader.open_entry(i);
    if (!name) return failure(name.error());
    const zip::EntryPlan plan = zip::plan_entry(*name);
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
std::uint64_t scratch_room(const zip::ZipReader& reader, const std::filesystem::path& target, std::uint64_t wanted) {
  wanted = std::min(wanted, platform::physical_memory_bytes() / 16);
  auto space = platform::free_space(target);
  if (!space || wanted == 0) return 0;
  std::uint64_t content = 0;
  for (std::size_t i = 0; i < reader.size(); ++i) {
    const std::uint64_t size = reader.declared_size(i);
    if (size > space->available - content) return 0;
    content += size;
  }
  return std::min(wanted, (space->available - content) / 2);
}

}  // namespace

namespace zip {
EntryPlan plan_entry(std::string_view raw_name) {
  return {.components = safe_relative_components(raw_name), .directory = is_directory_name(raw_name)};
}
}  // namespace zip

std::vector<std::string> safe_relative_components(std::string_view raw_name) {
  return platform::relative_components(raw_name, {.unsafe = platform::RelativePathRule::Unsafe::drop})
      .value_or(std::vector<std::string>());
}

Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target) {
  return extract_zip(archive, target, ExtractOptions{});
}

Result<> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target,
                     const ExtractOptions& options) {
  {
    auto file = platform::InputFile::open(archive);
    if (!file) return failure(file.error());
    auto reader = zip::ZipReader::open(std::move(*file));
    if (!reader) return failure(reader.error());
    platform::OutputTree tree(target);
    std::size_t threads = options.threads;
    if (threads == 0) {
      threads = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
      if (!zip::decoding_pays_on_threads(*reader, threads)) threads = 1;
    }
    Result<> written;
    if (threads > 1 && reader->size() > 0) {
      const zip::ParallelLimits limits{.threads = threads,
                                       .queue_bytes = options.queue_bytes,
                                       .scratch_bytes = scratch_room(*reader, target, options.scratch_bytes)};
      written = zip::write_entries_in_parallel(*reader, tree, limits, options.peaks);
    } else {
      if (options.peaks != nullptr) *options.peaks = {};
      written = write_entries_in_turn(*reader, tree);
    }
    if (!written) return written;
  }
  (void)platform::remove_file(archive);
  return {};
}

}  // namespace launcher
